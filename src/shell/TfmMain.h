#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace dw {

class TDeskWeek;
class TSettings;

namespace platform {
class Autostart;
class PowerEvents;
} // namespace platform

// The planner's main window and the owner of its life cycle: start-up creates
// the files, the settings and the plan store in order, the window's timers
// run the periodic work, and the exit command stops them and ends the program.
class TfmMain : public QWidget
{
    Q_OBJECT

public:
    // Runs the start-up sequence (FormCreate). Throws DwError when a step
    // without which the planner cannot run fails; the caller shows the message.
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    static constexpr const char* kVersion = DESKWEEK_VERSION;

    // Whether start-up lets the window be shown (not a hidden start).
    bool showOnStart() const { return m_showOnStart; }
    bool firstRun() const { return FirstRun; }
    TSettings& settings() const { return *FSettings; }
    TDeskWeek& store() const { return *FDeskWeek; }
    const QString& headerCaption() const { return m_headerCaption; }
    // What start-up has to tell the user (a data file that had to be set aside).
    const QString& startupNotice() const { return m_startupNotice; }

    // A composition is not running; the exit command waits for it.
    bool DrawIdle = true;

    QTimer tPostData;
    QTimer tWppChange;
    QTimer tCheckData;
    QTimer tRestart;
    QTimer tFixHalt;

public slots:
    void GoAllTimers();
    // Suspend: the periodic work pauses until GoAllTimers on resume.
    void StopAllTimers();
    // The exit command: stop the timers, let a running composition end, put
    // the user's own wallpaper back and end the application.
    void CloceMenuClick();
    void DrawTerm() { DrawIdle = true; }

signals:
    // A step of the exit command that other subsystems hook (the wallpaper
    // restore lives with the wallpaper code).
    void restoreUserWallpaper(const QString& path);

private slots:
    void tRestartTimer();
    void tFixHaltTimer();

private:
    void FormCreate();
    void CheckFiles();
    void AddToStartUp();
    void CheckUpdate();
    void watchPowerEvents();

    bool FirstRun = false;
    bool m_showOnStart = true;
    bool m_exiting = false;
    QString m_headerCaption;
    QString m_startupNotice;
    QString m_dataFolder;
    QString m_modifiedBmp;
    QString m_wallpaperBmp;
    QString m_oldWallpaperBmp;

    std::unique_ptr<TSettings> FSettings;
    std::unique_ptr<TDeskWeek> FDeskWeek;
    std::unique_ptr<platform::PowerEvents> m_power;
};

} // namespace dw
