// The read timer's tick at a meter step: the prompt with its wiring picture, the reading, and the
// hand-over of the value to the run, or the abort of the run when the operator refuses.
#pragma once

#include "MeterSettings.h"
#include "RunObserver.h"
#include "RunState.h"

#include <QString>

#include <cstdint>
#include <functional>

class MeterReader;
class QWidget;
class RunEngine;
class TForm3;

// What the value dialog is asked for at a meter step; it gives back a Reading.
struct ValueRequest {
    int step = 0;
    std::uint8_t model = 0;
    QString meterCommand;  // the step's query for a meter
};

// The two windows of a prompt, so the order of a prompt can be followed without them. Both
// return at once, nothing waiting for the operator in a loop of its own; what follows is handed in.
class MeterDialogs {
public:
    using Closed = std::function<void()>;
    // The dialog's result and, on 1, the reading.
    using Answered = std::function<void(int result, const Reading& reading)>;
    virtual ~MeterDialogs() = default;
    // Shows the information window with the text and picture 1..4; `closed` runs when it is closed.
    virtual void ShowInformation(const QString& text, int picture, Closed closed) = 0;
    // Asks for the reading; `answered` gets it when the dialog closes.
    virtual void AskValue(const ValueRequest& request, Answered answered) = 0;
    // Whether the meter is read by the program with [Operator] HandsFree=1.
    virtual bool HandsFree() const { return false; }
};

// The real windows: the one information window of the program and a fresh value dialog for each
// prompt, released when its prompt is over. With a meter set up, the dialog comes filled with its
// reading, taken while the dialog is open.
class WindowMeterDialogs : public MeterDialogs {
public:
    WindowMeterDialogs(TForm3& form3, QWidget* valueParent);
    ~WindowMeterDialogs() override;
    void ShowInformation(const QString& text, int picture, Closed closed) override;
    void AskValue(const ValueRequest& request, Answered answered) override;
    bool HandsFree() const override;

    // The meter's settings from now on (its queries, the plausibility share that goes with them)
    // and its reader; null: the readings are typed. The reader outlives its use here.
    void UseMeter(const MeterSettings& settings, MeterReader* reader);
    // How a reading is found unusual for the model (a notice, or empty); unset, nothing is.
    using UnusualCheck = std::function<QString(int step, std::uint8_t model, double value, const QString& shown)>;
    void setUnusualCheck(UnusualCheck check) { unusualCheck_ = std::move(check); }

private:
    TForm3& form3_;
    QWidget* valueParent_;
    MeterSettings settings_;
    MeterReader* reader_ = nullptr;
    UnusualCheck unusualCheck_;
};

class TFormValue;

// A fresh value dialog for the request, not yet shown: filled with the meter's reading when
// `reader` is given, its answer handed to `answered` as it closes, then released.
TFormValue* OpenValueDialog(const ValueRequest& request, const MeterSettings& settings, MeterReader* reader,
                            const WindowMeterDialogs::UnusualCheck& unusualCheck, QWidget* parent, MeterDialogs::Answered answered);

class MeterPrompt {
public:
    MeterPrompt(RunEngine& engine, MeterDialogs& dialogs);

    // The read timer's tick at a meter step of an active run.
    void TimerReadVolTimer();

private:
    RunEngine& engine_;
    MeterDialogs& dialogs_;
    // The wiring picture of the point before, which the probes and the dial are set for.
    int lastPicture_ = 0;
};
