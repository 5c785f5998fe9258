#version 120
uniform sampler2D inputTexture1;
uniform sampler2D inputTexture2;
uniform sampler2D inputTexture3;
uniform sampler2D inputTexture4;
uniform float inputOpacity1;
uniform float inputOpacity2;
uniform float inputOpacity3;
uniform float inputOpacity4;
uniform float inputMix12;
uniform float inputMix23;
uniform float inputMix34;
uniform int inTextureUse;
uniform vec4 fillColor;
uniform sampler2D outMaskTexture;
uniform sampler2D inMaskTexture;
uniform sampler2D outOverlayTexture;
uniform sampler2D inOverlayTexture;
uniform int hasOutMask;
uniform int hasInMask;
uniform int hasOutOverlay;
uniform int hasInOverlay;
uniform float _widthInput;
uniform float _heightInput;
uniform float _gammaR;
uniform float _gammaG;
uniform float _gammaB;
uniform float _contrast;
uniform float _bright;
uniform float _blackL;
uniform float _whiteL;
uniform float _saturation;
uniform float _opacity;
varying vec2 texCoord1;
varying vec2 texCoord2;
varying vec2 texCoord3;
varying vec2 texCoord4;
varying vec2 screenPos;

float maskValue(sampler2D mask, vec2 q, int mode)
{
    if (mode == 1)
        return texture2D(mask, q).r;
    vec2 d = vec2(0.5 / _widthInput, 0.5 / _heightInput);
    return (texture2D(mask, q).r + texture2D(mask, q + vec2(d.x, 0.0)).r + texture2D(mask, q + d).r
            + texture2D(mask, q + vec2(0.0, d.y)).r) * 0.25;
}

vec4 over(vec4 c, vec4 s)
{
    return c * (1.0 - s.a) + s * s.a;
}

void main()
{
    vec4 t1 = texture2D(inputTexture1, texCoord1) * inputOpacity1;
    vec4 c;
    if (inTextureUse == 1) {
        c = t1;
    } else if (inTextureUse == 2) {
        c = mix(t1, texture2D(inputTexture2, texCoord2) * inputOpacity2, inputMix12);
    } else if (inTextureUse == 3) {
        vec4 t23 = mix(texture2D(inputTexture2, texCoord2) * inputOpacity2,
                       texture2D(inputTexture3, texCoord3) * inputOpacity3, inputMix23);
        c = mix(t1, t23, inputMix12);
    } else if (inTextureUse == 7) {
        vec4 t12 = mix(t1, texture2D(inputTexture2, texCoord2) * inputOpacity2, inputMix12);
        c = mix(t12, texture2D(inputTexture3, texCoord3) * inputOpacity3, inputMix23);
    } else if (inTextureUse == 4) {
        vec4 t12 = mix(t1, texture2D(inputTexture2, texCoord2) * inputOpacity2, inputMix12);
        vec4 t34 = mix(texture2D(inputTexture3, texCoord3) * inputOpacity3,
                       texture2D(inputTexture4, texCoord4) * inputOpacity4, inputMix34);
        c = mix(t12, t34, inputMix23);
    } else {
        c = fillColor;
    }
    if (hasInOverlay != 0)
        c = over(c, texture2D(inOverlayTexture, texCoord1));
    if (hasInMask != 0)
        c *= maskValue(inMaskTexture, texCoord1, hasInMask);
    if (hasOutMask != 0)
        c *= maskValue(outMaskTexture, screenPos, hasOutMask);
    if (hasOutOverlay != 0)
        c = over(c, texture2D(outOverlayTexture, screenPos));

    vec3 rgb = pow(max(c.rgb, vec3(0.0)), vec3(_gammaR, _gammaG, _gammaB));
    float l = dot(rgb, vec3(0.299, 0.587, 0.114));
    rgb = mix(vec3(l), rgb, _saturation);
    rgb = rgb - _contrast * (rgb - 1.0) * rgb * (rgb - 0.5) + _bright;
    float range = _whiteL - _blackL;
    if (range < 1.0)
        rgb = rgb * range + _blackL;
    gl_FragColor = vec4(rgb, c.a) * _opacity;
}
