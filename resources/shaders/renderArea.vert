#version 120
// Slice mesh: x, y as the vertex, u, v as texture coordinate 0.
uniform vec4 inTextureInvert;
uniform float _inputRealWidth;
uniform float _inputRealHeight;
varying vec2 texCoord1;
varying vec2 texCoord2;
varying vec2 texCoord3;
varying vec2 texCoord4;
varying vec2 screenPos;

vec2 inputCoord(vec2 uv, float flip)
{
    float v = flip > 0.5 ? 1.0 - uv.y : uv.y;
    return vec2(uv.x * _inputRealWidth, v * _inputRealHeight);
}

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    screenPos = gl_Position.xy * 0.5 + 0.5;
    vec2 uv = gl_MultiTexCoord0.xy;
    texCoord1 = inputCoord(uv, inTextureInvert.x);
    texCoord2 = inputCoord(uv, inTextureInvert.y);
    texCoord3 = inputCoord(uv, inTextureInvert.z);
    texCoord4 = inputCoord(uv, inTextureInvert.w);
}
