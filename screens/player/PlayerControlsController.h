#pragma once

#include "player/AdaptiveVideoController.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace hlv {

class ExtraVolumeWarningStore;

// The player controls' own state over the video controller: the speed menu, the volume control (with its
// mute key), and the extra-volume switch with its one-time warning per user. QML draws these properties and
// forwards presses; failures come out as short notices.
class PlayerControlsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Player controls are made with their player screen")
    Q_PROPERTY(double rate READ rate NOTIFY changed)
    Q_PROPERTY(QString rateLabel READ rateLabel NOTIFY changed)
    Q_PROPERTY(QVariantList rateOptions READ rateOptions CONSTANT)
    Q_PROPERTY(double volume READ volume NOTIFY changed)
    Q_PROPERTY(bool volumeBusy READ volumeBusy NOTIFY changed)
    Q_PROPERTY(int volumeIcon READ volumeIcon NOTIFY changed)
    Q_PROPERTY(QString volumeTip READ volumeTip NOTIFY changed)
    Q_PROPERTY(bool volumeExpanded READ volumeExpanded NOTIFY changed)
    Q_PROPERTY(bool supportsExtraVolume READ supportsExtraVolume CONSTANT)
    Q_PROPERTY(bool extraVolume READ extraVolume NOTIFY changed)
    Q_PROPERTY(bool extraBusy READ extraBusy NOTIFY changed)
    Q_PROPERTY(QString extraTip READ extraTip NOTIFY changed)
    Q_PROPERTY(bool warningVisible READ warningVisible NOTIFY changed)
    Q_PROPERTY(QString warningText READ warningText CONSTANT)

public:
    static inline const QString kVolumeFailed = QStringLiteral("Không thể thay đổi âm lượng.");
    static inline const QString kExtraFailed = QStringLiteral("Không thể thay đổi âm lượng tăng cường.");

    PlayerControlsController(AdaptiveVideoController* video,
                             std::shared_ptr<ExtraVolumeWarningStore> warnings, QString userId,
                             double multiplier, QObject* parent = nullptr);

    // The speed menu's values, and a rate as its label ("0.75x", "2x").
    static double snapRate(double rate);
    static QString rateText(double rate);

    double rate() const { return m_rate; }
    QString rateLabel() const { return rateText(m_rate); }
    QVariantList rateOptions() const;
    double volume() const { return m_volume; }
    bool volumeBusy() const { return m_volumeBusy; }
    int volumeIcon() const;
    QString volumeTip() const;
    bool volumeExpanded() const { return m_volumeExpanded; }
    bool supportsExtraVolume() const { return m_video && m_video->supportsExtraVolume(); }
    bool extraVolume() const { return m_extra; }
    bool extraBusy() const { return m_extraBusy; }
    QString extraTip() const;
    bool warningVisible() const { return m_warningVisible; }
    QString warningText() const;

    Q_INVOKABLE void chooseRate(double rate);
    // The slider's released value (0 to 100).
    Q_INVOKABLE void commitVolume(double volume);
    // The volume keys: a step up or down from the shown volume.
    Q_INVOKABLE void stepVolume(double delta);
    // The volume control opens its slider on hover or a press of its button, and closes it on a second
    // press, on a press anywhere else, or, when only hover opened it, when the pointer leaves; never while
    // the slider is dragged (a drag that ends away from a control hover opened closes it then).
    Q_INVOKABLE void hoverVolume(bool hovered, bool dragging);
    Q_INVOKABLE void pressVolumeButton(bool dragging);
    Q_INVOKABLE void pressOutsideVolume(bool dragging);
    Q_INVOKABLE void releaseVolumeSlider(bool hovered);
    // Mute, and back to the volume before it.
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleExtraVolume();
    // The warning dialog's answer: true for "Active Extra Volume".
    Q_INVOKABLE void answerWarning(bool activate);

Q_SIGNALS:
    void changed();
    void noticeShown(const QString& message);
    // Every control first shows the controls and restarts their auto-hide.
    void controlsUsed();

private:
    void expandVolume(bool expanded);
    QCoro::Task<void> runRate(double rate);
    QCoro::Task<void> runVolume(double volume);
    QCoro::Task<void> runExtra(bool enabled);

    QPointer<AdaptiveVideoController> m_video;
    std::shared_ptr<ExtraVolumeWarningStore> m_warnings;
    QString m_userId;
    double m_multiplier;
    double m_rate = 1.0;
    double m_volume = 100.0;
    std::optional<double> m_unmuted;
    bool m_volumeBusy = false;
    bool m_volumeExpanded = false;
    bool m_volumePinned =
        false; // opened (or kept open) by a press of its button: the pointer leaving keeps it
    bool m_extra = false;
    bool m_extraBusy = false;
    bool m_warningVisible = false;
};

} // namespace hlv
