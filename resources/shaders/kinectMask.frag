#version 120
uniform sampler2D inputTexture;
uniform float levelNear;
uniform float levelFar;
uniform float levelCenter;
uniform int mode;
uniform int iteration;
varying vec2 texCoord;
varying vec4 taps;

float sampleAt(vec2 offset)
{
    return texture2D(inputTexture, texCoord + offset).r;
}

void main()
{
    float d = sampleAt(vec2(0.0));
    float outValue = d;
    if (iteration <= 0) {
        bool inside = levelNear < d && d < levelFar;
        if (mode == 0)
            outValue = inside ? 1.0 : levelCenter;
        else
            outValue = inside ? levelCenter : 1.0;
    } else if (iteration == 888 || iteration == 889) {
        vec2 step = iteration == 888 ? vec2(0.0, 1.0 / 480.0) : vec2(1.0 / 640.0, 0.0);
        float v[9];
        for (int i = 0; i < 9; ++i)
            v[i] = sampleAt(step * float(i - 4));
        // Partial selection sort up to the middle element.
        for (int i = 0; i <= 4; ++i) {
            for (int j = i + 1; j < 9; ++j) {
                if (v[j] < v[i]) {
                    float t = v[i];
                    v[i] = v[j];
                    v[j] = t;
                }
            }
        }
        outValue = v[4];
    } else if (iteration != 1000) {
        outValue = d * 0.204164 + (sampleAt(taps.xy) + sampleAt(-taps.xy)) * 0.304005
                   + (sampleAt(taps.zw) + sampleAt(-taps.zw)) * 0.093913;
    }
    gl_FragColor = vec4(outValue, 0.0, 0.0, outValue);
}
