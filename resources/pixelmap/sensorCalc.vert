#version 120
// The quad covers the whole target as it stands.
void main()
{
    gl_Position = gl_Vertex;
}
