#pragma once

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QSize>

#include <memory>

namespace hlv {

class MpvHandle;

// What a video surface draws, and the little it tells back. A controller whose engine draws through
// libmpv's render API offers one; the surface knows nothing else of the controller. UI thread only.
class VideoRenderSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The core to draw; null while there is nothing to draw (the engine is starting, it draws nothing, or the
    // controller was disposed).
    virtual std::shared_ptr<MpvHandle> renderHandle() const = 0;
    // Whether the engine is playing now (the display stays awake meanwhile).
    virtual bool isPlaying() const = 0;
    // The colour of the bars around the picture.
    virtual void setBackground(const QColor& color) = 0;
    // Darkens the picture as a layer of black at `opacity` (0 to 1; 0: not at all) laid over it would, inside
    // the engine's own colour conversion: nothing is then blended over each video frame. The bars keep their
    // colour.
    virtual void setShade(double opacity) = 0;
    // Where the picture goes in the framebuffer the engine draws into: inside `target` (pixels) less
    // `margins`, fitted and centred there, the rest in the bars' colour. No margins: the whole framebuffer.
    virtual void setPictureMargins(const QMargins& margins, const QSize& target) = 0;
    // A render context now exists on the core: video output can start. `softwareRasterizer`: it draws with a
    // rasteriser on the processor (no graphics hardware), where converting the picture's colours costs more
    // than the rest of drawing it.
    virtual void renderContextAttached(bool softwareRasterizer) = 0;
    // The application went to the background. Nothing to wait for, nothing to report.
    virtual void pause() = 0;

Q_SIGNALS:
    void renderHandleChanged();
    void playingChanged(bool playing);
};

} // namespace hlv
