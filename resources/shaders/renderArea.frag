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
uniform int opaqueAlpha;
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

// A variant of the program fixes these to constants, so that the compiler
// drops the inputs, masks and overlays a slice does not use; left unset,
// the uniforms choose at run time.
#ifndef TEXTURE_USE
#define TEXTURE_USE inTextureUse
#endif
#ifndef HAS_OUT_MASK
#define HAS_OUT_MASK hasOutMask
#endif
#ifndef HAS_IN_MASK
#define HAS_IN_MASK hasInMask
#endif
#ifndef HAS_OUT_OVERLAY
#define HAS_OUT_OVERLAY hasOutOverlay
#endif
#ifndef HAS_IN_OVERLAY
#define HAS_IN_OVERLAY hasInOverlay
#endif
// Set for a slice drawn without blending over opaque black, where blending
// would have left alpha 1.
#ifndef OPAQUE_ALPHA
#define OPAQUE_ALPHA opaqueAlpha
#endif
// A variant also leaves out the colour steps whose settings change nothing.
#ifndef COLOUR_GAMMA
#define COLOUR_GAMMA 1
#define COLOUR_SATURATION 1
#define COLOUR_CONTRAST 1
#define COLOUR_BRIGHT 1
#define COLOUR_LEVELS 1
#define COLOUR_OPACITY 1
#endif

// The output mask of several slices may share one texture, a slice's mask
// in one channel of it.
uniform vec4 outMaskChannel;

float maskValue(sampler2D mask, vec2 q, int mode, vec4 channel)
{
    if (mode == 1)
        return dot(texture2D(mask, q), channel);
    vec2 d = vec2(0.5 / _widthInput, 0.5 / _heightInput);
    return dot(texture2D(mask, q) + texture2D(mask, q + vec2(d.x, 0.0)) + texture2D(mask, q + d)
               + texture2D(mask, q + vec2(0.0, d.y)), channel) * 0.25;
}

vec4 over(vec4 c, vec4 s)
{
    return c * (1.0 - s.a) + s * s.a;
}

void main()
{
    vec4 t1 = texture2D(inputTexture1, texCoord1) * inputOpacity1;
    vec4 c;
    if (TEXTURE_USE == 1) {
        c = t1;
    } else if (TEXTURE_USE == 2) {
        c = mix(t1, texture2D(inputTexture2, texCoord2) * inputOpacity2, inputMix12);
    } else if (TEXTURE_USE == 3) {
        vec4 t23 = mix(texture2D(inputTexture2, texCoord2) * inputOpacity2,
                       texture2D(inputTexture3, texCoord3) * inputOpacity3, inputMix23);
        c = mix(t1, t23, inputMix12);
    } else if (TEXTURE_USE == 7) {
        vec4 t12 = mix(t1, texture2D(inputTexture2, texCoord2) * inputOpacity2, inputMix12);
        c = mix(t12, texture2D(inputTexture3, texCoord3) * inputOpacity3, inputMix23);
    } else if (TEXTURE_USE == 4) {
        vec4 t12 = mix(t1, texture2D(inputTexture2, texCoord2) * inputOpacity2, inputMix12);
        vec4 t34 = mix(texture2D(inputTexture3, texCoord3) * inputOpacity3,
                       texture2D(inputTexture4, texCoord4) * inputOpacity4, inputMix34);
        c = mix(t12, t34, inputMix23);
    } else {
        c = fillColor;
    }
    if (HAS_IN_OVERLAY != 0)
        c = over(c, texture2D(inOverlayTexture, texCoord1));
    if (HAS_IN_MASK != 0)
        c *= maskValue(inMaskTexture, texCoord1, HAS_IN_MASK, vec4(1.0, 0.0, 0.0, 0.0));
    if (HAS_OUT_MASK != 0)
        c *= maskValue(outMaskTexture, screenPos, HAS_OUT_MASK, outMaskChannel);
    if (HAS_OUT_OVERLAY != 0)
        c = over(c, texture2D(outOverlayTexture, screenPos));

#if COLOUR_GAMMA
    vec3 rgb = pow(max(c.rgb, vec3(0.0)), vec3(_gammaR, _gammaG, _gammaB));
#else
    vec3 rgb = max(c.rgb, vec3(0.0));
#endif
#if COLOUR_SATURATION
    float l = dot(rgb, vec3(0.299, 0.587, 0.114));
    rgb = mix(vec3(l), rgb, _saturation);
#endif
#if COLOUR_CONTRAST
    rgb = rgb - _contrast * (rgb - 1.0) * rgb * (rgb - 0.5);
#endif
#if COLOUR_BRIGHT
    rgb = rgb + _bright;
#endif
#if COLOUR_LEVELS
    float range = _whiteL - _blackL;
    if (range < 1.0)
        rgb = rgb * range + _blackL;
#endif
#if COLOUR_OPACITY
    gl_FragColor = vec4(rgb, c.a) * _opacity;
#else
    gl_FragColor = vec4(rgb, c.a);
#endif
    if (OPAQUE_ALPHA != 0)
        gl_FragColor.a = 1.0;
}
