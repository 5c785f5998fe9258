#version 120
uniform mat4 maskTransform;
varying vec2 texCoord;

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * maskTransform * gl_Vertex;
    texCoord = gl_MultiTexCoord0.xy;
}
