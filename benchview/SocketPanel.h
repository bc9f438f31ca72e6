// One socket of a bench as the operator sees it: its progress, step, serial number, state and
// result, and what it asks of the operator (a question, a wiring prompt, a reading) inside the
// panel rather than in a window of its own, so that a socket waiting for its operator holds up
// nothing of the others.
#pragma once

#include "MeterPrompt.h"
#include "RunView.h"
#include "ValueDlg.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>

#include <deque>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class RunEngine;


class SocketPanel : public QFrame, public RunView, public MeterDialogs {
    Q_OBJECT
public:
    // Every click runs through `run`, the program's error handler.
    SocketPanel(int number, int port, std::function<void(const std::function<void()>&)> run, QWidget* parent = nullptr);
    ~SocketPanel() override;

    // The engine the panel shows and whose Start and Abort it offers; it outlives the panel's use.
    void Attach(RunEngine& engine);
    int number() const { return number_; }
    // Whether the bench may close: not during this socket's run, whose panel then says so.
    bool MayClose();

    // The meter's settings, its reader (null: typed) and the unusual check for the value entry.
    void UseMeter(const MeterSettings& settings, MeterReader* reader)
    {
        settings_ = settings;
        reader_ = reader;
    }
    void setUnusualCheck(WindowMeterDialogs::UnusualCheck check) { unusualCheck_ = std::move(check); }

    // Whether the socket waits for its operator, since when (a monotonic clock's milliseconds),
    // and what for, as the bench's waiting line names it.
    bool IsWaiting() const { return !asks_.empty(); }
    qint64 WaitingSince() const { return waitingSince_; }
    QString WaitingText() const;
    // Puts the keyboard on what the socket waits for: Enter then answers it.
    void FocusAnswer();

    // What a bench's operator (or the automatic one) answers.
    enum class AskKind { None, Box, Question, Prompt, Value };
    AskKind CurrentAsk() const { return asks_.empty() ? AskKind::None : asks_.front().kind; }
    QString AskText() const { return asks_.empty() ? QString() : asks_.front().text; }
    // The wiring picture of the prompt on show (1..4), 0 for anything else.
    int AskPicture() const { return CurrentAsk() == AskKind::Prompt ? asks_.front().picture : 0; }
    // Yes (or OK) of a box or question, OK of a prompt, or of what the value entry asks.
    void PressYes();
    void PressNo();
    // The value entry's own question (a far-off reading) or notice (an unusable one), shown
    // under it in the panel; empty when it asks nothing.
    QString EntryQuestion() const { return entryAsk_.text; }
    // The value entry being asked, or null.
    TFormValue* ValueEntry() const { return value_; }

    QPushButton* startButton() const { return start_; }
    QPushButton* settingButton() const { return setting_; }
    QPushButton* abortButton() const { return abort_; }

    // RunView
    void Notice(const QString& text) override;
    void Warning(const QString& text) override;
    void Error(const QString& text) override;
    void Information(const QString& text) override;
    void Question(const QString& text, ::Answered then) override;
    void WarningQuestion(const QString& text, ::Answered then) override;
    void SetStepState(int step, StepOutcome outcome) override;
    void UpdateProgress() override;
    void AddLogLine(const QString&) override {}
    void ClearLog() override {}
    void FillMsgList() override {}
    void ClearMsgListStates() override {}
    void InitStepGrid(bool) override {}
    void ShowStepText(const QString& text) override;
    void ShowResultLabel(const QString& text) override;
    void ClearResultLabel() override;
    void SetStatusPanel(int, const QString&) override {}
    void SetProgressLine(const QString& text) override;
    void SetProgressBar(int percent) override;
    void SetSerialBox(const QString& text) override;
    void SetStallLine(const QString& text) override;
    void SetButtonEnabled(ToolButton button, bool enabled) override;
    bool ButtonEnabled(ToolButton button) const override;

    // MeterDialogs
    void ShowInformation(const QString& text, int picture, Closed closed) override;
    void AskValue(const ValueRequest& request, MeterDialogs::Answered answered) override;
    bool HandsFree() const override { return reader_ && settings_.handsFree; }
    // Whether the program reads the socket's supply through a scanner: nothing is moved by hand.
    bool Scanned() const { return reader_ && settings_.channel > 0; }

signals:
    // The socket started or stopped waiting for its operator, or waits for something else now.
    void waitingChanged();
    void settingRequested(int number);

private:
    struct Ask {
        AskKind kind = AskKind::None;
        QString title;
        QString text;
        bool noIsDefault = false;
        ::Answered answered;
        Closed closed;
        int picture = 0;
        ValueRequest request;
        MeterDialogs::Answered valueAnswered;
    };
    void Queue(Ask ask);
    void ShowFront();
    // The front ask is answered: gone, and the next one shown.
    void Done();
    void Box(const QString& title, const QString& text);
    void ShowButtons();
    void AskFromEntry(const QString& text, std::function<void(bool)> then);
    // The entry's question or notice is answered.
    void AnswerEntry(bool yes);

    int number_;
    std::function<void(const std::function<void()>&)> run_;
    RunEngine* engine_ = nullptr;
    MeterSettings settings_;
    MeterReader* reader_ = nullptr;
    WindowMeterDialogs::UnusualCheck unusualCheck_;
    std::deque<Ask> asks_;
    struct EntryAsk {
        QString text;
        std::function<void(bool)> then;  // empty for a notice
    } entryAsk_;
    qint64 waitingSince_ = 0;
    QElapsedTimer monotonic_;
    bool buttons_[4] = {true, true, true, false};

    QLabel* title_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* step_ = nullptr;
    QLabel* serial_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* stall_ = nullptr;
    QFrame* askFrame_ = nullptr;
    QVBoxLayout* askLayout_ = nullptr;
    QLabel* askText_ = nullptr;
    QLabel* picture_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
    QPointer<TFormValue> value_;
    QPushButton* setting_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* abort_ = nullptr;
};
