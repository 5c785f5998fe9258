#version 120
uniform sampler2D inputTexture;
uniform float contrast;
uniform float threshold;
uniform float bright;
varying vec2 texCoord;

void main()
{
    float v = texture2D(inputTexture, texCoord).r;
    float a = 0.0;
    if (v >= threshold) {
        v = clamp(v + bright, 0.0, 1.0);
        float p = 1.0 + 8.0 * contrast;
        a = v > 0.5 ? 1.0 - 0.5 * pow(2.0 * (1.0 - v), p) : 0.5 * pow(2.0 * v, p);
    }
    gl_FragColor = vec4(a, 0.0, 0.0, a);
}
