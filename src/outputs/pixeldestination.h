#pragma once
#include <atomic>
#include <functional>

#include "render/areadestination.h"
#include "outputs/pixeloutputform.h"

class PixelMappingForm;
class ScreenWindow2;

// Feeds each finished frame to the pixel-mapping window.
class PixelDestination : public AreaDestination
{
    Q_OBJECT
public:
    using FormFactory = std::function<PixelOutputForm *(WorkContext *)>;

    // The form comes from the factory (the main window's makes the pixel
    // mapping window); without a window the clock controller's is used.
    explicit PixelDestination(WorkContext *context, ScreenWindow2 *window = nullptr, FormFactory factory = {});
    ~PixelDestination() override;

    bool isPixelOutput() const override { return true; }
    bool isActive() const override { return m_active; }
    void bringToFront() override;
    void activate() override;
    void deactivate() override;
    void sendFrame() override;

    void showElement(int elementId);
    // Defined with the pixel-mapping window, which is declared above.
    PixelMappingForm *form() const;
    QSize size() const { return m_size; }

private:
    void targetSizeChanged();

    ScreenWindow2 *m_window;
    QSize m_size;
    std::atomic<bool> m_active{false};
    PixelOutputForm *m_form = nullptr;
};
