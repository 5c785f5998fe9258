#version 120
uniform int _smooth;
uniform int _alphaMode;

void main()
{
    vec4 c = gl_Color;
    float r = c.r;
    c.r = r <= 0.5 ? 2.0 * r * r : 1.0 - 2.0 * (1.0 - r) * (1.0 - r);
    gl_FragColor = c;
}
