/*
 * Carries speed, volume and extra-volume choices from the QML controls to the video controller and
 * keeps the values QML shows. A choice enters through a plain method, which starts a coroutine
 * that awaits the video controller, updates the shown value and emits changed(). Volume and extra
 * volume each have a busy flag that refuses a second change while one runs. The coroutines hold
 * this object and the video controller by QPointer, because either may be destroyed during the
 * wait.
 */
#include "screens/player/PlayerControlsController.h"

#include "player/ExtraVolume.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace hlv {

namespace {
// Ascending order matters: the speed menu lists the rates as they stand here, and snapRate settles
// a tie toward the lower one.
constexpr std::array<double, 5> kRates{0.5, 0.75, 1.0, 2.0, 3.0};
}

PlayerControlsController::PlayerControlsController(AdaptiveVideoController* video,
                                                   std::shared_ptr<ExtraVolumeWarningStore> warnings,
                                                   QString userId, double multiplier, QObject* parent)
    : QObject(parent),
      m_video(video),
      m_warnings(std::move(warnings)),
      m_userId(std::move(userId)),
      m_multiplier(multiplier) {
    // Without a video the defaults stay: rate 1, volume 100, extra volume off.
    if (m_video) {
        m_rate = snapRate(m_video->rate());
        m_volume = m_video->volume();
        m_extra = m_video->extraVolumeEnabled();
    }
}

// Maps any rate to the nearest menu value: 1.5 is 0.5 away from both 1.0 and 2.0 and gives 1.0,
// and 10 gives 3.0.
double PlayerControlsController::snapRate(double rate) {
    double best = kRates.front();
    for (double candidate : kRates)
        if (std::abs(candidate - rate) < std::abs(best - rate))
            best = candidate; // strictly nearer: the earlier one wins a tie
    return best;
}

QString PlayerControlsController::rateText(double rate) {
    if (rate == std::floor(rate))
        return QString::number(qint64(rate)) + QLatin1Char('x');
    // Two decimals, then the trailing zeros go: 0.5 becomes "0.50" and ends as "0.5x", while 0.75
    // keeps both digits.
    QString text = QString::number(rate, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text + QLatin1Char('x');
}

QVariantList PlayerControlsController::rateOptions() const {
    QVariantList options;
    for (double rate : kRates)
        options.append(
            QVariantMap{{QStringLiteral("value"), rate}, {QStringLiteral("label"), rateText(rate)}});
    return options;
}

// Compares the unrounded volume, so 0.4 does not get the icon for zero although volumeTip shows it
// as 0%.
int PlayerControlsController::volumeIcon() const {
    if (m_volume <= 0)
        return 0xF0299;
    return m_volume < 50 ? 0xF0297 : 0xF029A;
}

QString PlayerControlsController::volumeTip() const {
    return QStringLiteral("Âm lượng ") + QString::number(qRound(m_volume)) + QLatin1Char('%');
}

QString PlayerControlsController::extraTip() const {
    return (m_extra ? QStringLiteral("Tắt âm lượng tăng cường ")
                    : QStringLiteral("Bật âm lượng tăng cường ")) +
           extraVolumeMultiplierText(m_multiplier) + QStringLiteral("×");
}

QString PlayerControlsController::warningText() const {
    return QStringLiteral("Extra Volume có thể làm âm thanh video lớn hơn bình thường đến ") +
           extraVolumeMultiplierText(m_multiplier) +
           QStringLiteral(
               "×. Hãy chỉnh âm lượng cơ bản về mức trung bình trước khi kích hoạt để tránh âm thanh "
               "quá lớn hoặc bị rè.");
}

void PlayerControlsController::chooseRate(double rate) {
    Q_EMIT controlsUsed();
    runRate(rate);
}

QCoro::Task<void> PlayerControlsController::runRate(double rate) {
    const QPointer<PlayerControlsController> self(this);
    const QPointer<AdaptiveVideoController> video = m_video;
    if (!video)
        co_return;
    try {
        auto setting = video->setRate(rate);
        co_await setting;
    } catch (const std::exception&) {
        co_return; // the menu keeps showing the rate in force
    }
    // The screen may have gone during the wait; no member may be touched then.
    if (!self)
        co_return;
    // Taken from the request, not read back from the video, and snapped so that it matches a menu
    // entry.
    m_rate = snapRate(rate);
    Q_EMIT changed();
}

void PlayerControlsController::commitVolume(double volume) {
    Q_EMIT controlsUsed();
    // A change made while another runs is dropped, not queued; controlsUsed has still gone out, so
    // the controls stay in view.
    if (m_volumeBusy)
        return;
    // The clamp also serves stepVolume: a step of 5 from 98 asks for 103 and sets 100.
    runVolume(std::clamp(volume, 0.0, 100.0));
}

void PlayerControlsController::stepVolume(double delta) {
    commitVolume(m_volume + delta);
}

void PlayerControlsController::expandVolume(bool expanded) {
    if (m_volumeExpanded == expanded)
        return;
    m_volumeExpanded = expanded;
    // Closing clears the pin, so a slider that hover opens next time closes again when the pointer
    // leaves.
    if (!expanded)
        m_volumePinned = false;
    Q_EMIT changed();
}

void PlayerControlsController::hoverVolume(bool hovered, bool dragging) {
    // Opened by a press, it stays when the pointer leaves: on a touch screen Qt also reports the finger as a
    // hovering pointer, which leaves when the finger lifts.
    if (hovered || (!dragging && !m_volumePinned))
        expandVolume(hovered);
}

void PlayerControlsController::pressVolumeButton(bool dragging) {
    Q_EMIT controlsUsed();
    if (dragging)
        return;
    // Open by hover only (a finger over the button is reported as hover before its tap arrives): the press
    // keeps it open. Otherwise a press opens or closes it.
    if (m_volumeExpanded && !m_volumePinned) {
        m_volumePinned = true;
        return;
    }
    expandVolume(!m_volumeExpanded);
    // A press that opened the slider pins it, and one that closed it leaves no pin. On a touch
    // screen the first tap therefore pins what its hover opened, and the second closes it.
    m_volumePinned = m_volumeExpanded;
}

void PlayerControlsController::pressOutsideVolume(bool dragging) {
    if (!dragging)
        expandVolume(false);
}

void PlayerControlsController::releaseVolumeSlider(bool hovered) {
    // hoverVolume ignores a pointer that leaves during a drag, so that closing is made up for
    // here.
    if (!hovered && !m_volumePinned)
        expandVolume(false);
}

void PlayerControlsController::toggleMute() {
    if (m_volume > 0) {
        m_unmuted = m_volume;
        commitVolume(0);
    } else {
        // After a mute at 35 this goes back to 35; a volume brought to zero with no mute
        // remembered goes to 100.
        commitVolume(m_unmuted.value_or(100.0));
        m_unmuted.reset();
    }
}

QCoro::Task<void> PlayerControlsController::runVolume(double volume) {
    const QPointer<PlayerControlsController> self(this);
    const QPointer<AdaptiveVideoController> video = m_video;
    if (!video)
        co_return;
    m_volumeBusy = true;
    Q_EMIT changed();
    bool failed = false;
    try {
        auto setting = video->setVolume(volume);
        co_await setting;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    m_volumeBusy = false;
    // Read back after success and failure alike, so a refused change shows the volume really in
    // force.
    if (video)
        m_volume = video->volume();
    if (failed)
        Q_EMIT noticeShown(kVolumeFailed);
    Q_EMIT changed();
}

void PlayerControlsController::toggleExtraVolume() {
    if (m_extraBusy || !supportsExtraVolume())
        return;
    Q_EMIT controlsUsed();
    const bool wanted = !m_extra;
    // Set before the warning shows, so the switch stays refused while the dialog waits for its
    // answer as well as while the change runs.
    m_extraBusy = true;
    if (wanted && m_warnings && m_warnings->needsWarning(m_userId)) {
        m_warningVisible = true;
        Q_EMIT changed();
        return;
    }
    Q_EMIT changed();
    runExtra(wanted);
}

void PlayerControlsController::answerWarning(bool activate) {
    // A second answer to the same dialog is ignored and cannot start the change twice.
    if (!m_warningVisible)
        return;
    m_warningVisible = false;
    if (!activate) {
        // Declining must free the switch, and it does not mark the warning as seen.
        m_extraBusy = false;
        Q_EMIT changed();
        return;
    }
    if (m_warnings)
        m_warnings->markSeen(m_userId);
    Q_EMIT changed();
    runExtra(true);
}

QCoro::Task<void> PlayerControlsController::runExtra(bool enabled) {
    const QPointer<PlayerControlsController> self(this);
    const QPointer<AdaptiveVideoController> video = m_video;
    // The video can go while the warning is open. That counts as a failure instead of an early
    // return, which would leave the busy flag set for good.
    bool failed = !video;
    try {
        if (video) {
            auto setting = video->setExtraVolumeEnabled(enabled);
            co_await setting;
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    m_extraBusy = false;
    if (video)
        m_extra = video->extraVolumeEnabled();
    if (failed)
        Q_EMIT noticeShown(kExtraFailed);
    Q_EMIT changed();
}

} // namespace hlv
