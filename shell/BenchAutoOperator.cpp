#include "BenchAutoOperator.h"

#include "AutoOperator.h"
#include "BenchStation.h"
#include "CalPoints.h"
#include "ResultsDb.h"
#include "RunWords.h"
#include "SocketPanel.h"
#include "ValueDlg.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <limits>
#include <QPushButton>
#include <QSqlQuery>

namespace {

constexpr int PollMs = 20;
constexpr int LevelWaitMs = 5000;

}  // namespace

struct BenchAutoOperator::Watch : RunObserver {
    BenchAutoOperator* owner = nullptr;
    Socket* socket = nullptr;
    SocketPanel* panel = nullptr;
    int number = 0;
    int runsStarted = 0;
    int runsFinished = 0;
    int points = 0;
    int levelPolls = 0;
    // The buttons pressed for the unit going on, Calibrate not counted.
    int presses = 0;
    bool running = false;
    bool ended = false;
    bool done = false;
    bool doubted = false;
    // The wiring the socket's probes and dial are set for.
    int picture = 0;
    // The levels the simulator had printed for the socket's supply when the run started.
    std::size_t levelBase = 0;
    RunEnd end = RunEnd::Aborted;
    QStringList finishedUids;

    void Say(const QString& line) const { owner->say_(QStringLiteral("[socket %1] %2").arg(number).arg(line)); }

    void RunStarted(RunKind, const TRunState& state) override
    {
        running = true;
        points = 0;
        levelBase = owner->Levels(number).size();
        Say(QStringLiteral("run started: model %1, address %2").arg(ModelName(state.FModel)).arg(state.FAddress));
    }
    void FrameSent(int, const TPsuFrame&) override {}
    void StepState(int step, StepOutcome outcome) override
    {
        Say(StepLine(socket->engine().state(), step, outcome));
        owner->patience_.start();
    }
    void ReadingAccepted(const Reading& reading, std::int64_t valueSent) override
    {
        points = CalPointOfMeterStep(reading.step);
        Say(ReadingLine(reading, valueSent));
    }
    void RunStalled(int step) override
    {
        Say(QStringLiteral("[step %1] no answer: the run is aborted").arg(step, 2));
        // As an operator ends a run that cannot go on: Abort, then Yes.
        QMetaObject::invokeMethod(owner, [this] { panel->abortButton()->click(); }, Qt::QueuedConnection);
    }
    void LogLine(const QString&) override {}
    void RunEnded(RunKind, RunEnd how, const TRunState&) override
    {
        running = false;
        ended = true;
        end = how;
        if (how == RunEnd::Finished) finishedUids << socket->record().runUid();
    }
};

BenchAutoOperator::BenchAutoOperator(BenchStation& station, Options options, std::function<void(const QString&)> say)
    : station_(station), options_(std::move(options)), say_(std::move(say))
{
    poll_.setInterval(PollMs);
    connect(&poll_, &QTimer::timeout, this, &BenchAutoOperator::Poll);
    patience_.setSingleShot(true);
    patience_.setInterval(options_.patienceMs);
    connect(&patience_, &QTimer::timeout, this, [this] { Finish(1, QStringLiteral("nothing happened for too long")); });
    for (int k = 0; k < station_.socketCount(); ++k) {
        auto watch = std::make_unique<Watch>();
        watch->owner = this;
        watch->socket = &station_.socket(k);
        watch->panel = &station_.panel(k);
        watch->number = k + 1;
        watch->socket->engine().AddObserver(watch.get());
        watches_.push_back(std::move(watch));
    }
}

BenchAutoOperator::~BenchAutoOperator()
{
    for (auto& watch : watches_) watch->socket->engine().RemoveObserver(watch.get());
}

void BenchAutoOperator::Start()
{
    for (auto& watch : watches_) {
        if (!watch->socket->link().FPortOpen) {
            watch->Say(QStringLiteral("the port did not open"));
            watch->done = true;
        }
    }
    poll_.start();
    patience_.start();
}

void BenchAutoOperator::Poll()
{
    if (finished_) return;
    bool allDone = true;
    if (options_.pressMs > 0 || options_.moveMs > 0) Serve();
    for (auto& watch : watches_) {
        // A run's end is told at once; only pressing takes the operator's time.
        const bool bookkeeping = watch->panel->CurrentAsk() == SocketPanel::AskKind::None && watch->ended;
        if (bookkeeping || (options_.pressMs == 0 && options_.moveMs == 0)) AnswerPanel(*watch);
        allDone = allDone && watch->done;
    }
    if (!allDone) return;
    int finished = 0;
    int made = 0;
    ResultsDb db;
    const bool open = db.open(station_.databasePath(), ResultsDb::Mode::Read);
    int recorded = 0;
    for (auto& watch : watches_) {
        finished += watch->runsFinished;
        made += watch->runsStarted;
        for (const QString& uid : watch->finishedUids) {
            QSqlQuery q(db.database());
            q.prepare(QStringLiteral("SELECT result FROM TestResult WHERE run_uid = ?"));
            q.addBindValue(uid);
            if (open && q.exec() && q.next() && q.value(0).toString() == QLatin1String("finished")) ++recorded;
        }
    }
    const int wanted = options_.runs * static_cast<int>(watches_.size());
    if (finished == wanted && recorded == finished)
        Finish(0, QStringLiteral("finished: %1 units on %2 sockets").arg(finished).arg(watches_.size()));
    else
        Finish(1, QStringLiteral("%1 of %2 units finished (%3 recorded, %4 started)").arg(finished).arg(wanted).arg(recorded).arg(made));
}

void BenchAutoOperator::AnswerPanel(Watch& watch)
{
    if (watch.done) return;
    SocketPanel& panel = *watch.panel;
    switch (panel.CurrentAsk()) {
        case SocketPanel::AskKind::None:
            if (watch.ended) {
                RunOver(watch);
            } else if (!watch.running && !watch.socket->engine().IsRunning() && watch.runsStarted < options_.runs &&
                       panel.startButton()->isEnabled()) {
                ++watch.runsStarted;
                watch.presses = 0;
                watch.Say(QStringLiteral("Calibrate"));
                panel.startButton()->click();
            }
            return;
        case SocketPanel::AskKind::Box:
        case SocketPanel::AskKind::Question:
            patience_.start();
            watch.Say(QStringLiteral("  box: %1").arg(panel.AskText().simplified()));
            ++watch.presses;
            panel.PressYes();
            return;
        case SocketPanel::AskKind::Prompt:
            patience_.start();
            watch.picture = panel.AskPicture();
            watch.Say(QStringLiteral("  prompt: %1").arg(panel.AskText().section(QLatin1Char('.'), 0, 1)));
            ++watch.presses;
            panel.PressYes();
            return;
        case SocketPanel::AskKind::Value: break;
    }
    TFormValue* entry = panel.ValueEntry();
    // Not one that is closing by itself (a reading taken hands-free).
    if (!entry || !entry->isVisible()) return;
    if (const QString asked = panel.EntryQuestion(); !asked.isEmpty()) {
        // A far-off reading is refused, and the run then aborted at that point: confirmed again,
        // it would be doubted again for ever.
        watch.Say(QStringLiteral("  box: %1").arg(asked.simplified()));
        ++watch.presses;
        watch.doubted = true;
        panel.PressNo();
        return;
    }
    const int point = watch.points + 1;
    if (watch.doubted) {
        watch.doubted = false;
        watch.Say(QStringLiteral("  the doubtful reading is refused: aborted at point %1").arg(point));
        ++watch.presses;
        entry->Button2->click();
        return;
    }
    if (entry->Label3->isVisible()) {
        if (entry->Label3->text() == QStringLiteral("Reading the meter ...")) return;
        if (entry->Edit1->text().isEmpty()) {
            const QString level = LevelOfPoint(watch, point);
            if (level.isEmpty() && ++watch.levelPolls < LevelWaitMs / PollMs) return;
            watch.Say(QStringLiteral("  meter: %1").arg(entry->Label3->text()));
            watch.levelPolls = 0;
            if (level.isEmpty()) {
                entry->Button2->click();
                return;
            }
            entry->Edit1->setText(level);
        }
    } else {
        const QString level = LevelOfPoint(watch, point);
        if (level.isEmpty()) {
            if (++watch.levelPolls < LevelWaitMs / PollMs) return;
            watch.Say(QStringLiteral("  no level known for point %1: aborted").arg(point));
            watch.levelPolls = 0;
            entry->Button2->click();
            return;
        }
        entry->Edit1->setText(level);
    }
    watch.levelPolls = 0;
    patience_.start();
    ++watch.presses;
    entry->Button1Click();
    // An unusual reading is pointed out at the first Enter and taken at the second, as by hand.
    if (panel.ValueEntry() == entry && !entry->Label4->isHidden() && !entry->Label4->text().isEmpty()) {
        watch.Say(QStringLiteral("  notice: %1").arg(entry->Label4->text()));
        ++watch.presses;
        entry->Button1Click();
    }
}

int BenchAutoOperator::Cost(const Watch& watch) const
{
    if (watch.done) return -1;
    const SocketPanel& panel = *watch.panel;
    switch (panel.CurrentAsk()) {
        case SocketPanel::AskKind::None:
            return !watch.ended && !watch.running && !watch.socket->engine().IsRunning() && watch.runsStarted < options_.runs &&
                           panel.startButton()->isEnabled()
                       ? options_.pressMs
                       : -1;
        case SocketPanel::AskKind::Box:
        case SocketPanel::AskKind::Question: return options_.pressMs;
        // Behind a scanner the program switches the meter: the wiring is never moved by hand.
        case SocketPanel::AskKind::Prompt:
            return options_.pressMs + (panel.AskPicture() != watch.picture && !panel.Scanned() ? options_.moveMs : 0);
        case SocketPanel::AskKind::Value: {
            const TFormValue* entry = panel.ValueEntry();
            if (!entry || !entry->isVisible()) return -1;
            return entry->Label3->isVisible() && entry->Label3->text() == QStringLiteral("Reading the meter ...") ? -1 : options_.pressMs;
        }
    }
    return -1;
}

void BenchAutoOperator::Serve()
{
    if (!clock_.isValid()) clock_.start();
    const qint64 now = clock_.elapsed();
    if (serving_) {
        if (now < due_) return;
        Watch* served = serving_;
        serving_ = nullptr;
        AnswerPanel(*served);
        return;
    }
    // The longest wait first; a socket that can start waits behind those that ask.
    Watch* next = nullptr;
    for (auto& watch : watches_) {
        if (Cost(*watch) < 0) continue;
        const qint64 since = watch->panel->IsWaiting() ? watch->panel->WaitingSince() : std::numeric_limits<qint64>::max();
        const qint64 best = !next ? 0 : next->panel->IsWaiting() ? next->panel->WaitingSince() : std::numeric_limits<qint64>::max();
        if (!next || since < best) next = watch.get();
    }
    if (!next) return;
    serving_ = next;
    due_ = now + Cost(*next);
}

void BenchAutoOperator::RunOver(Watch& watch)
{
    watch.ended = false;
    if (watch.end == RunEnd::Finished) ++watch.runsFinished;
    watch.Say(QStringLiteral("PRESSES %1").arg(watch.presses));
    watch.Say(QStringLiteral("RUN %1 %2").arg(watch.runsStarted).arg(ResultWord(watch.end)));
    if (watch.runsStarted >= options_.runs) {
        watch.done = true;
        watch.Say(QStringLiteral("RESULT %1 of %2 units finished").arg(watch.runsFinished).arg(options_.runs));
    }
}

std::vector<QByteArray> BenchAutoOperator::Levels(int socket) const
{
    std::vector<QByteArray> levels;
    if (options_.levelsFile.isEmpty()) return levels;
    QFile file(options_.levelsFile);
    if (!file.open(QIODevice::ReadOnly)) return levels;
    const QByteArray tag = QStringLiteral("[supply %1] METER ").arg(socket).toLatin1();
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith(tag)) levels.push_back(line.mid(tag.size()));
    }
    return levels;
}

QString BenchAutoOperator::LevelOfPoint(const Watch& watch, int point) const
{
    // The supply prints its level as it starts to output a point: this run's come after those
    // printed before it started.
    const std::vector<QByteArray> levels = Levels(watch.number);
    const std::size_t index = watch.levelBase + static_cast<std::size_t>(point - 1);
    if (index >= levels.size()) return QString();
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(levels[index].split(' ').value(0).toDouble(), 'g', 8);
}

void BenchAutoOperator::Finish(int code, const QString& why)
{
    if (finished_) return;
    finished_ = true;
    say_(QStringLiteral("RESULT %1").arg(why));
    say_(ProcessFigures());
    poll_.stop();
    patience_.stop();
    QApplication::exit(code);
}
