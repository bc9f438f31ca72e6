// The automatic operator of a run without a display: one whole calibration through the real
// windows, each answered as an operator would, with every step told as it goes.
#pragma once

#include "RunObserver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>

class QWidget;
class TMainForm;

// How an automatic operator tells a step's state and a reading taken.
QString StepLine(const TRunState& state, int step, StepOutcome outcome);
QString ReadingLine(const Reading& reading, std::int64_t valueSent);
// The process's processor time and peak memory so far, for the bench's figures.
QString ProcessFigures();

class AutoOperator : public QObject, public RunObserver {
    Q_OBJECT
public:
    struct Options {
        // The simulator's output, whose "METER <level> <unit>" lines give the levels to type when
        // no meter fills the value dialog; empty: only the meter's readings are taken.
        QString levelsFile;
        // The results database that must hold the run at the end; empty: not checked.
        QString databasePath;
        // The name the record gave the run just made: the run looked for, not merely the newest.
        std::function<QString()> runUid;
        // Longest wait for anything (a window, a reading, the end of the run).
        int patienceMs = 120000;
        // More than one: runs back to back (a soak), a stalled run aborted and the next started,
        // each run's outcome and the process's memory and open files told after it.
        int runs = 1;
        // The operator's time for each press and each move of the probes or the dial; 0: at once.
        int pressMs = 0;
        int moveMs = 0;
    };

    AutoOperator(TMainForm& form, Options options, std::function<void(const QString&)> say);
    ~AutoOperator() override;

    // Starts once the event loop runs: Setting and OK, then Calibrate. Ends the event loop when the
    // run is over, with exit code 0 only for a finished run that the record holds.
    void Start();
    int exitCode() const { return exitCode_; }

    void RunStarted(RunKind kind, const TRunState& state) override;
    void FrameSent(int, const TPsuFrame&) override {}
    void StepState(int step, StepOutcome outcome) override;
    void ReadingAccepted(const Reading& reading, std::int64_t valueSent) override;
    void RunStalled(int step) override;
    void LogLine(const QString&) override {}
    void RunEnded(RunKind kind, RunEnd end, const TRunState& state) override;

protected:
    // Answers a window as soon as it is shown, rather than at the next poll.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Poll();
    void Later(std::function<void()> act);
    void Answer(QWidget* window);
    bool AnswerValueDialog(QWidget* window);
    QString LevelOfPoint(int point) const;
    void Finish(int code, const QString& why);
    // With operator times: whether the operator is done with `window` (null: the Calibrate button)
    // by now, the time counted from its first sight.
    bool OperatorReady(QWidget* window);
    // Abort on the toolbar, then Yes, as an operator ends a run.
    void PressAbort();

    TMainForm& form_;
    Options options_;
    std::function<void(const QString&)> say_;
    QTimer poll_;
    QTimer patience_;
    QPointer<QWidget> answered_;
    // The value dialog whose reading was doubted and refused: closed next, not confirmed again.
    QPointer<QWidget> doubted_;
    bool started_ = false;
    bool settingDone_ = false;
    bool busy_ = false;
    bool ended_ = false;
    // The result is told; the program ends once the run it aborted is over.
    bool finishing_ = false;
    RunEnd end_ = RunEnd::Aborted;
    int exitCode_ = 1;
    int points_ = 0;
    int levelPolls_ = 0;
    // The buttons pressed for the run going on, Calibrate not counted.
    int presses_ = 0;
    // The window the operator is taking time over, and when the press comes; the picture the
    // probes and the dial are set for.
    QPointer<QWidget> timedWindow_;
    bool timing_ = false;
    qint64 due_ = 0;
    int picture_ = 0;
    QElapsedTimer operatorClock_;
    int runsDone_ = 0;
    std::map<QString, int> outcomes_;
    // The run's own time and the processor time it cost, for the figures printed at its end.
    QElapsedTimer runClock_;
    qint64 cpuAtStartUs_ = 0;
};
