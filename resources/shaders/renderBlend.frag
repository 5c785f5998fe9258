#version 120
// Soft-edge ramp: the interpolated red runs 0..1 across the strip.
uniform float _gamma;
uniform float _corr;
uniform float _curvature;

void main()
{
    float v = clamp(gl_Color.r, 0.0, 1.0);
    float w;
    if (v <= 0.5)
        w = _corr * pow(2.0 * v, _curvature);
    else
        w = 1.0 - (1.0 - _corr) * pow(2.0 * (1.0 - v), _curvature);
    float a = pow(max(w, 0.0), 1.0 / _gamma);
    gl_FragColor = vec4(a, 0.0, 0.0, a);
}
