#pragma once

namespace kovra::av {

class VideoFrame;

// Where a player shows its frames.
class VideoRenderer
{
public:
    virtual ~VideoRenderer() = default;
    // Called in the player's decoder thread for every frame shown, with the
    // player's decoder OpenGL context current when it has one. It must never
    // wait for the main thread: the main thread may be waiting for the
    // decoder (unload). Returns whether the frame was taken.
    virtual bool receive(const VideoFrame &frame) = 0;
    // Called in the decoder thread, with its OpenGL context still current,
    // just before the thread ends and the context goes: the last chance to
    // free what `receive` made in that context.
    virtual void releaseGL() {}
};

} // namespace kovra::av
