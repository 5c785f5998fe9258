#version 120
uniform mat4 maskTransform;
uniform int flipX;
uniform int iteration;
varying vec2 texCoord;
varying vec4 taps;

void main()
{
    vec2 st = gl_MultiTexCoord0.xy;
    if (iteration == 1000 || iteration == -1) {
        gl_Position = gl_ModelViewProjectionMatrix * maskTransform * gl_Vertex;
        if (flipX == 1)
            st.x = 1.0 - st.x;
        taps = vec4(0.0);
    } else {
        gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
        vec2 step = (iteration - (iteration / 2) * 2) == 0 ? vec2(1.0 / 640.0, 0.0) : vec2(0.0, 1.0 / 480.0);
        // Linear-sampled Gaussian taps either side of the centre.
        taps = vec4(step * 1.407333, step * 3.294215);
    }
    texCoord = st;
}
