#version 120
// One result pixel per sensor point: the point's coordinates come from two
// rows of inputData, its colour from the output frame around it.
uniform sampler2D inputData;
uniform sampler2D inputTexture;
uniform int sensorType;
uniform float sensorSize;
uniform float nodes;
uniform float inputSizeX;
uniform float inputSizeY;
uniform float renderSizeX;
uniform float renderSizeY;

void main()
{
    float ax = gl_FragCoord.x / renderSizeX;
    float ay = (gl_FragCoord.y - 0.5) / renderSizeY;
    float as = 0.5 / renderSizeY;
    vec2 p = vec2(texture2D(inputData, vec2(ax, ay + 0.5 * as)).r,
                  texture2D(inputData, vec2(ax, ay + 1.5 * as)).r);
    float dx = inputSizeX;
    float dy = inputSizeY;
    float s = sensorSize / 2.0;
    vec4 sum = texture2D(inputTexture, p);
    float count = 1.0;
    if (sensorType == 1) {
        for (float x = -s * dx; x <= s * dx; x += dx) {
            for (float y = -s * dy; y <= s * dy; y += dy) {
                sum += texture2D(inputTexture, p + vec2(x, y));
                count += 1.0;
            }
        }
    } else if (sensorType == 2) {
        for (float x = -s * dx; x <= s * dx; x += dx) {
            sum += texture2D(inputTexture, p + vec2(x, 0.0));
            count += 1.0;
        }
    } else if (sensorType == 3) {
        for (float y = -s * dy; y <= s * dy; y += dy) {
            sum += texture2D(inputTexture, p + vec2(0.0, y));
            count += 1.0;
        }
    } else if (sensorType == 4) {
        for (float x = -s * dx; x <= s * dx; x += dx) {
            sum += texture2D(inputTexture, p + vec2(x, x)) + texture2D(inputTexture, p + vec2(-x, x));
            count += 2.0;
        }
    } else if (sensorType == 5) {
        for (float x = -s * dx; x <= s * dx; x += dx) {
            sum += texture2D(inputTexture, p + vec2(x, 0.0)) + texture2D(inputTexture, p + vec2(0.0, x));
            count += 2.0;
        }
    }
    gl_FragColor = sum / count;
}
