#version 120
// Feather quads carry the mask value in z.
uniform int _alphaMode;

void main()
{
    float z = gl_Vertex.z;
    gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.xy, 0.0, 1.0);
    if (_alphaMode != 0)
        gl_FrontColor = vec4(z, 0.0, 0.0, 0.0);
    else
        gl_FrontColor = vec4(0.0, 0.0, 0.0, (1.0 - z) * 0.5);
}
