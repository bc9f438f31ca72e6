#include "SocketPanel.h"

#include "CalPoints.h"
#include "Pictures.h"
#include "RunEngine.h"
#include "ValueDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int PictureHeight = 72;

// What a wiring picture asks the operator to do, short enough for the bench's waiting line.
QString TaskOfPicture(int picture)
{
    switch (static_cast<WiringPicture>(picture)) {
        case WiringPicture::Millivolts: return QStringLiteral("set the meter to mV, probes on the output");
        case WiringPicture::Volts: return QStringLiteral("set the meter to V, probes on the output");
        case WiringPicture::Milliamperes: return QStringLiteral("move the red lead to mA");
        case WiringPicture::Amperes: return QStringLiteral("move the red lead to A");
    }
    return QString();
}

const char* PictureName(int picture)
{
    switch (static_cast<WiringPicture>(picture)) {
        case WiringPicture::Millivolts: return "wiring_mv";
        case WiringPicture::Volts: return "wiring_v";
        case WiringPicture::Milliamperes: return "wiring_ma";
        case WiringPicture::Amperes: return "wiring_a";
    }
    return "";
}

QLabel* WrappedLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

}  // namespace

SocketPanel::SocketPanel(int number, int port, std::function<void(const std::function<void()>&)> run, QWidget* parent)
    : QFrame(parent), number_(number), run_(std::move(run))
{
    setObjectName(QStringLiteral("socket%1").arg(number));
    setFrameShape(QFrame::StyledPanel);
    monotonic_.start();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);

    // Two things to a line where they fit: eight panels share a screen of 768 pixels.
    auto* head = new QHBoxLayout;
    title_ = new QLabel(QStringLiteral("Socket %1 \u00b7 COM%2").arg(number).arg(port), this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    head->addWidget(title_);
    head->addWidget(bar_, 1);
    layout->addLayout(head);
    step_ = WrappedLabel(this);
    state_ = WrappedLabel(this);
    auto* unit = new QHBoxLayout;
    serial_ = new QLabel(QStringLiteral("Serial No. "), this);
    result_ = new QLabel(this);
    result_->setFont(bold);
    unit->addWidget(serial_, 1);
    unit->addWidget(result_);
    stall_ = WrappedLabel(this);
    stall_->setStyleSheet(QStringLiteral("color: #b00000;"));
    stall_->hide();
    layout->addWidget(step_);
    layout->addWidget(state_);
    layout->addLayout(unit);
    layout->addWidget(stall_);

    askFrame_ = new QFrame(this);
    askFrame_->setObjectName(QStringLiteral("ask"));
    askFrame_->setFrameShape(QFrame::Box);
    askLayout_ = new QVBoxLayout(askFrame_);
    askLayout_->setContentsMargins(2, 2, 2, 2);
    askLayout_->setSpacing(2);
    askText_ = WrappedLabel(askFrame_);
    picture_ = new QLabel(askFrame_);
    picture_->setAlignment(Qt::AlignCenter);
    askLayout_->addWidget(askText_);
    askLayout_->addWidget(picture_);
    auto* answers = new QHBoxLayout;
    yes_ = new QPushButton(askFrame_);
    no_ = new QPushButton(QStringLiteral("&No"), askFrame_);
    // Enter on a focused answer presses it, as in a message box.
    yes_->setAutoDefault(true);
    no_->setAutoDefault(true);
    answers->addStretch();
    answers->addWidget(yes_);
    answers->addWidget(no_);
    answers->addStretch();
    askLayout_->addLayout(answers);
    askFrame_->hide();
    layout->addWidget(askFrame_);
    layout->addStretch();
    connect(yes_, &QPushButton::clicked, this, [this] { run_([this] { PressYes(); }); });
    connect(no_, &QPushButton::clicked, this, [this] { run_([this] { PressNo(); }); });

    auto* buttons = new QHBoxLayout;
    setting_ = new QPushButton(QStringLiteral("Setting"), this);
    start_ = new QPushButton(QStringLiteral("Calibrate"), this);
    abort_ = new QPushButton(QStringLiteral("Abort"), this);
    abort_->setEnabled(false);
    for (QPushButton* b : {setting_, start_, abort_}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(setting_, &QPushButton::clicked, this, [this] { emit settingRequested(number_); });
    connect(start_, &QPushButton::clicked, this, [this] { run_([this] { if (engine_) engine_->AskToStart(); }); });
    connect(abort_, &QPushButton::clicked, this, [this] { run_([this] { if (engine_) engine_->AskToAbort(); }); });
}

SocketPanel::~SocketPanel() = default;

void SocketPanel::Attach(RunEngine& engine) { engine_ = &engine; }

bool SocketPanel::MayClose() { return !engine_ || engine_->MayClose(); }

QString SocketPanel::WaitingText() const
{
    if (asks_.empty()) return QString();
    const Ask& ask = asks_.front();
    switch (ask.kind) {
        case AskKind::Prompt:
            return QStringLiteral("point %1: %2").arg(CalPointOfMeterStep(ask.request.step)).arg(TaskOfPicture(ask.picture));
        case AskKind::Value:
            if (!entryAsk_.text.isEmpty()) return entryAsk_.text.simplified();
            return QStringLiteral("point %1: %2")
                .arg(CalPointOfMeterStep(ask.request.step))
                .arg(reader_ ? QStringLiteral("confirm the meter's reading") : QStringLiteral("type the meter's reading"));
        default: return ask.text.simplified();
    }
}

void SocketPanel::FocusAnswer()
{
    if (asks_.empty()) return;
    if (!entryAsk_.text.isEmpty())
        (entryAsk_.then ? no_ : yes_)->setFocus();
    else if (value_)
        value_->Edit1->setFocus();
    else if (asks_.front().noIsDefault)
        no_->setFocus();
    else
        yes_->setFocus();
}

void SocketPanel::Queue(Ask ask)
{
    asks_.push_back(std::move(ask));
    if (asks_.size() == 1) ShowFront();
}

void SocketPanel::ShowFront()
{
    picture_->clear();
    picture_->hide();
    ShowButtons();
    if (asks_.empty()) {
        askFrame_->hide();
        waitingSince_ = 0;
        emit waitingChanged();
        return;
    }
    Ask& ask = asks_.front();
    waitingSince_ = monotonic_.elapsed() + 1;
    askFrame_->show();
    askText_->setText(ask.title.isEmpty() ? ask.text : QStringLiteral("<b>%1</b>: %2").arg(ask.title, ask.text.toHtmlEscaped()));
    askText_->setTextFormat(ask.title.isEmpty() ? Qt::PlainText : Qt::RichText);
    askText_->show();
    yes_->show();
    no_->setVisible(ask.kind == AskKind::Question);
    yes_->setText(ask.kind == AskKind::Question ? QStringLiteral("&Yes") : QStringLiteral("OK"));
    if (ask.kind == AskKind::Prompt) {
        const QImage image = PictureImage(QString::fromLatin1(PictureName(ask.picture)));
        if (!image.isNull()) {
            picture_->setPixmap(QPixmap::fromImage(image.scaledToHeight(PictureHeight, Qt::SmoothTransformation)));
            picture_->show();
        }
    } else if (ask.kind == AskKind::Value) {
        askText_->hide();
        yes_->hide();
        no_->hide();
        value_ = OpenValueDialog(ask.request, settings_, reader_, unusualCheck_, askFrame_,
                                 [this](int result, const Reading& reading) {
                                     MeterDialogs::Answered answered = std::move(asks_.front().valueAnswered);
                                     Done();
                                     if (answered) answered(result, reading);
                                 });
        // Inside the panel, not a window over the bench, and so are its questions.
        value_->setWindowFlags(Qt::Widget);
        value_->SetAsker([this](const QString& text, std::function<void(bool)> then) { AskFromEntry(text, std::move(then)); });
        askLayout_->insertWidget(0, value_);
        value_->show();
    }
    emit waitingChanged();
}

void SocketPanel::AskFromEntry(const QString& text, std::function<void(bool)> then)
{
    entryAsk_ = {text, std::move(then)};
    askText_->setTextFormat(Qt::PlainText);
    askText_->setText(text);
    askText_->show();
    yes_->setText(entryAsk_.then ? QStringLiteral("&Yes") : QStringLiteral("OK"));
    yes_->show();
    no_->setVisible(bool(entryAsk_.then));
    // Taking a far-off value takes a deliberate Yes.
    (entryAsk_.then ? no_ : yes_)->setFocus();
    emit waitingChanged();
}

void SocketPanel::AnswerEntry(bool yes)
{
    std::function<void(bool)> then = std::move(entryAsk_.then);
    entryAsk_ = {};
    askText_->hide();
    yes_->hide();
    no_->hide();
    if (value_) value_->Edit1->setFocus();
    emit waitingChanged();
    if (then) then(yes);
}

void SocketPanel::Done()
{
    entryAsk_ = {};
    if (asks_.empty()) return;
    asks_.pop_front();
    value_ = nullptr;
    ShowFront();
}

void SocketPanel::PressYes()
{
    if (!entryAsk_.text.isEmpty()) {
        AnswerEntry(true);
        return;
    }
    if (asks_.empty() || asks_.front().kind == AskKind::Value) return;
    Ask ask = std::move(asks_.front());
    Done();
    if (ask.answered) ask.answered(BoxAnswer::Yes);
    if (ask.closed) ask.closed();
}

void SocketPanel::PressNo()
{
    if (!entryAsk_.text.isEmpty()) {
        AnswerEntry(false);
        return;
    }
    if (asks_.empty() || asks_.front().kind != AskKind::Question) return;
    Ask ask = std::move(asks_.front());
    Done();
    if (ask.answered) ask.answered(BoxAnswer::No);
}

void SocketPanel::Box(const QString& title, const QString& text)
{
    Ask ask;
    ask.kind = AskKind::Box;
    ask.title = title;
    ask.text = text;
    Queue(std::move(ask));
}

void SocketPanel::Notice(const QString& text) { Box(QString(), text); }
void SocketPanel::Warning(const QString& text) { Box(QStringLiteral("Warning"), text); }
void SocketPanel::Error(const QString& text) { Box(QStringLiteral("Error"), text); }
void SocketPanel::Information(const QString& text) { Box(QStringLiteral("Information"), text); }

void SocketPanel::Question(const QString& text, ::Answered then)
{
    Ask ask;
    ask.kind = AskKind::Question;
    ask.text = text;
    ask.answered = std::move(then);
    Queue(std::move(ask));
}

void SocketPanel::WarningQuestion(const QString& text, ::Answered then)
{
    Ask ask;
    ask.kind = AskKind::Question;
    ask.title = QStringLiteral("Warning");
    ask.text = text;
    // Going ahead with what cannot be undone takes a deliberate Yes.
    ask.noIsDefault = true;
    ask.answered = std::move(then);
    Queue(std::move(ask));
}

void SocketPanel::ShowInformation(const QString& text, int picture, Closed closed)
{
    Ask ask;
    ask.kind = AskKind::Prompt;
    ask.text = text;
    ask.picture = picture;
    ask.closed = std::move(closed);
    if (engine_) ask.request.step = engine_->state().FStep;
    Queue(std::move(ask));
}

void SocketPanel::AskValue(const ValueRequest& request, MeterDialogs::Answered answered)
{
    Ask ask;
    ask.kind = AskKind::Value;
    ask.request = request;
    ask.valueAnswered = std::move(answered);
    Queue(std::move(ask));
}

void SocketPanel::SetStepState(int step, StepOutcome outcome)
{
    QString what;
    if (engine_) {
        const TRunState& s = engine_->state();
        if (step >= 1 && step <= static_cast<int>(s.FCalList.size()))
            what = s.FCalList[static_cast<std::size_t>(step - 1)].Description.trimmed();
    }
    state_->setText(what.isEmpty() ? QStringLiteral("Step %1: %2").arg(step).arg(StepOutcomeText(outcome))
                                   : QStringLiteral("Step %1 %2: %3").arg(step).arg(what, StepOutcomeText(outcome)));
}

void SocketPanel::UpdateProgress()
{
    if (!engine_) return;
    const TRunState& s = engine_->state();
    const int count = static_cast<int>(s.FCalList.size());
    if (s.FRunMode != RunMode::Calibration || count == 0) return;
    bar_->setValue(s.FStep * 100 / count);
    step_->setText(QStringLiteral("[Step %1] %2").arg(s.FStep).arg(s.FStep >= 1 && s.FStep <= count ? s.FCalList[static_cast<std::size_t>(s.FStep - 1)].Description.trimmed() : QString()));
}

void SocketPanel::ShowStepText(const QString& text) { step_->setText(text); }
void SocketPanel::ShowResultLabel(const QString& text) { result_->setText(text); }
void SocketPanel::ClearResultLabel() { result_->clear(); }
void SocketPanel::SetProgressLine(const QString& text) { step_->setText(text); }
void SocketPanel::SetProgressBar(int percent) { bar_->setValue(percent); }
void SocketPanel::SetSerialBox(const QString& text) { serial_->setText(QStringLiteral("Serial No. ") + text); }

void SocketPanel::SetStallLine(const QString& text)
{
    stall_->setText(text);
    stall_->setVisible(!text.isEmpty());
}

void SocketPanel::SetButtonEnabled(ToolButton button, bool enabled)
{
    buttons_[static_cast<int>(button)] = enabled;
    ShowButtons();
}

void SocketPanel::ShowButtons()
{
    // While the panel asks something, its buttons wait as a window's toolbar waits behind a modal
    // window: an Abort pressed then would ask its question behind the one on show.
    const bool free = asks_.empty();
    setting_->setEnabled(free && buttons_[static_cast<int>(ToolButton::Setting)]);
    start_->setEnabled(free && buttons_[static_cast<int>(ToolButton::Start)]);
    abort_->setEnabled(free && buttons_[static_cast<int>(ToolButton::Cancel)]);
}

bool SocketPanel::ButtonEnabled(ToolButton button) const { return buttons_[static_cast<int>(button)]; }
