// The read timer's tick at a meter step: the prompt with its wiring picture, the reading, and the
// hand-over of the value to the run, or the abort of the run when the operator refuses.
#include "MeterPrompt.h"

#include "CalPoints.h"
#include "MeterReader.h"
#include "RunEngine.h"
#include "Unit3.h"
#include "ValueDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <memory>

WindowMeterDialogs::WindowMeterDialogs(TForm3& form3, QWidget* valueParent)
    : form3_(form3), valueParent_(valueParent)
{
}

WindowMeterDialogs::~WindowMeterDialogs() = default;

bool WindowMeterDialogs::HandsFree() const { return reader_ && settings_.handsFree; }

void WindowMeterDialogs::UseMeter(const MeterSettings& settings, MeterReader* reader)
{
    settings_ = settings;
    reader_ = reader;
}

void WindowMeterDialogs::ShowInformation(const QString& text, int picture, Closed closed)
{
    form3_.SetPrompt(text);
    form3_.ShowPicture(picture);
    form3_.setWindowModality(Qt::ApplicationModal);
    // The window serves every prompt: this prompt's answer is taken once.
    QObject::connect(&form3_, &QDialog::finished, &form3_, [closed = std::move(closed)] { if (closed) closed(); },
                     Qt::SingleShotConnection);
    form3_.show();
}

TFormValue* OpenValueDialog(const ValueRequest& request, const MeterSettings& settings, MeterReader* reader,
                            const WindowMeterDialogs::UnusualCheck& unusualCheck, QWidget* parent, MeterDialogs::Answered answered)
{
    auto* dialog = new TFormValue(parent);
    dialog->PrepareForStep(RunMode::Calibration, static_cast<std::uint8_t>(request.step));
    dialog->ShowPointLine(request.model);
    dialog->SetPlausibility(request.model, settings.plausibilityShare);
    if (unusualCheck)
        dialog->SetUnusualCheck([unusualCheck, request](double value, const QString& shown) {
            return unusualCheck(request.step, request.model, value, shown);
        });
    auto meterResult = std::make_shared<MeterResult>();
    if (reader) {
        // A voltage query at a current point would read the wrong quantity.
        const bool current = IsCurrentPoint(request.step);
        const MeterQuantity quantity = current ? MeterQuantity::Current : MeterQuantity::Voltage;
        QByteArray query = current ? settings.currentQuery : settings.voltageQuery;
        if (query.isEmpty()) query = request.meterCommand.toLatin1();
        dialog->StartMeterReading();
        // Cancelled when the dialog closes; a dialog gone with its window takes nothing.
        const bool handsFree = settings.handsFree;
        reader->Read(quantity, query, [shown = QPointer<TFormValue>(dialog), quantity, meterResult, handsFree](const MeterResult& r) {
            *meterResult = r;
            if (!shown) return;
            QLocale locale = QLocale::system();
            locale.setNumberOptions(QLocale::OmitGroupSeparator);
            shown->SetMeterValue(r.ok ? locale.toString(r.value, 'g', 8) : QString(), MeterReader::Describe(r, quantity));
            // Taken from the event loop, not inside the meter's answer.
            if (handsFree && r.ok && r.settled)
                QTimer::singleShot(0, shown, [shown] { if (shown) shown->TakeMeterValue(); });
        });
    }
    QObject::connect(dialog, &QDialog::finished, dialog, [reader, dialog, request, meterResult, answered = std::move(answered)](int result) {
        // The reading must not reach a dialog that is gone.
        if (reader) reader->Cancel();
        Reading reading;
        if (result == TFormValue::ResultAccepted) {
            reading.step = request.step;
            reading.milli = dialog->FMilli;
            reading.typed = dialog->Edit1->text();
            reading.source = dialog->ValueFromMeter() ? ReadingSource::Meter : ReadingSource::Typed;
            if (reading.source == ReadingSource::Meter && meterResult->ok)
                reading.quality = {meterResult->reads, meterResult->deviation, meterResult->resolution};
            else
                reading.quality = {1, 0.0, NumberResolution(reading.typed)};
            reading.unusual = dialog->FUnusual;
        }
        // Released once its prompt is over; the next point gets a fresh one.
        dialog->deleteLater();
        if (answered) answered(result, reading);
    });
    return dialog;
}

void WindowMeterDialogs::AskValue(const ValueRequest& request, Answered answered)
{
    TFormValue* dialog = OpenValueDialog(request, settings_, reader_, unusualCheck_, valueParent_, std::move(answered));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

MeterPrompt::MeterPrompt(RunEngine& engine, MeterDialogs& dialogs) : engine_(engine), dialogs_(dialogs) {}

void MeterPrompt::TimerReadVolTimer()
{
    const TRunState& s = engine_.state();
    const CalPoint* point = PointOfMeterStep(s.FStep);
    if (!point) return;

    ValueRequest request;
    request.step = s.FStep;
    request.model = s.FModel;
    request.meterCommand = s.FCalList[static_cast<std::size_t>(s.FStep - 1)].MeterCommand;
    auto ask = [this, request] {
        dialogs_.AskValue(request, [this](int result, const Reading& reading) {
            if (result != TFormValue::ResultAccepted) {
                engine_.RefuseReading();
                return;
            }
            engine_.AcceptReading(reading);
        });
    };
    // Hands-free, nothing has to be moved between two points of the same wiring picture.
    const int picture = static_cast<int>(point->picture);
    const bool unmoved = dialogs_.HandsFree() && point->number > 1 && picture == lastPicture_;
    lastPicture_ = picture;
    if (unmoved)
        ask();
    else
        dialogs_.ShowInformation(PromptText(*point, s.FModel), picture, ask);
}
