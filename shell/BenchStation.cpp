#include "BenchStation.h"

#include "LineSync.h"
#include "MainUnit.h"
#include "BenchWindow.h"
#include "ConfigFile.h"
#include "MessageBoxes.h"
#include "MeterSettings.h"
#include "SerialAllocator.h"
#include "Settingdlg.h"
#include "SettingsFlow.h"
#include "SocketPanel.h"

#include <QComboBox>
#include <QSysInfo>

namespace {

// The settings dialog as the Setting handler reads it, once the operator has closed it with OK
// (or, at the bench's start, as it comes) and with the socket's own port.
class AcceptedSettings : public SettingsSource {
public:
    AcceptedSettings(const TFormSetting& dialog, int port) : dialog_(dialog), port_(port) {}
    bool Execute() override { return true; }
    QString OperatorText() const override { return dialog_.OperatorText(); }
    QString TemperatureText() const override { return dialog_.TemperatureText(); }
    QString HumidityText() const override { return dialog_.HumidityText(); }
    int AddressValue() const override { return dialog_.AddressValue(); }
    QString BaudText() const override { return dialog_.BaudText(); }
    int PortIndex() const override { return port_ - 1; }
    QString PortText() const override { return QStringLiteral("COM%1").arg(port_); }
    int ModelIndex() const override { return dialog_.ModelIndex(); }

private:
    const TFormSetting& dialog_;
    int port_;
};

}  // namespace

BenchStation::BenchStation(const BenchSettings& bench, const std::vector<SerialControl*>& comms, Clock& clock, const QString& iniPath)
    : iniPath_(iniPath),
      line_(LoadLineSettings(iniPath, QSysInfo::machineHostName())),
      guard_([this](const QString& message) { MessageBoxes::Error(window_.get(), message); }),
      clock_(clock, guard_),
      counter_(iniPath),
      window_(std::make_unique<BenchWindow>(bench.ports, [this](const std::function<void()>& handler) { guard_.Run(handler); }))
{
    settings_ = new TFormSetting(window_.get());
    const RecordContext context{line_.enabled ? line_.bench : QSysInfo::machineHostName(), VersionText()};
    if (line_.enabled)
        uploader_ = std::make_unique<LineUploader>(
            line_, databasePath(),
            [this](const QString& text, bool trouble) {
                if (trouble && !lineTroubleTold_) window_->panels().front()->Notice(QStringLiteral("<Line> ") + text);
                lineTroubleTold_ = trouble;
            },
            window_.get());
    const StoredConfig config = ReadConfig(iniPath_);
    const QString unshared = bench.sharedMeter ? ShareMeter(bench) : QString();
    ResultsDatabasePath(iniPath_, &refusal_);
    for (int k = 0; k < bench.sockets; ++k) {
        SocketPanel& shown = *window_->panels()[static_cast<std::size_t>(k)];
        RecordContext named = context;
        named.socket = k + 1;
        auto socket = std::make_unique<Socket>(*comms[static_cast<std::size_t>(k)], databasePath(), named);
        socket->StartViewing(shown, clock_);
        Socket* s = socket.get();
        socket->comm().setOnComm(guard_.Wrap([s] { s->link().Comm1Comm(); }));
        socket->link().SetDefaults();
        RunEngine& engine = socket->engine();
        engine.LoadConfig(config);
        // One counter for the whole bench, in the file, whichever socket asks first; on a line,
        // the line's, never the bench's own: two benches would give the same number.
        if (line_.enabled) {
            allocators_.push_back(std::make_unique<SerialAllocator>(line_, [s] { return s->record().runUid(); }, databasePath()));
            engine.setSerialSource(allocators_.back().get());
            socket->record().setQueueForLine(true);
            socket->record().setRunWritten([this] { uploader_->Kick(); });
        } else {
            engine.setSerialSource(&counter_);
        }
        shown.Attach(engine);

        MeterSettings meter = LoadMeterSettings(iniPath_, k + 1);
        QString problem = unshared;
        if (sharedMeter_) {
            // [Meter] read on this socket's channel.
            const int channel = meter.channel;
            meter = LoadMeterSettings(iniPath_, 1);
            meter.channel = channel;
            socket->ApplyMeter(meter, QString(), &sharedMeter_->ForChannel(channel));
        } else if (problem.isEmpty()) {
            problem = socket->ApplyMeter(meter, MeterDevicePath(meter, iniPath_));
        } else {
            meter = MeterSettings{};
            socket->ApplyMeter(meter, QString());
        }
        shown.UseMeter(meter, socket->meterReader());
        if (!problem.isEmpty()) shown.Notice(QStringLiteral("<Meter> The meter cannot be read: %1. The readings are typed.").arg(problem));
        auto prompt = std::make_unique<MeterPrompt>(engine, shown);
        MeterPrompt* p = prompt.get();
        engine.setReadVolHandler([p] { p->TimerReadVolTimer(); });

        ResultsRecord& record = socket->record();
        SocketPanel* panel = &shown;
        record.setFaultSink([panel](const QString& text, bool showBox) { if (showBox) panel->Notice(text); });
        record.setNoticeSink([](const QString&) {});
        record.setBenchMeter([meter] { return BenchMeter{meter.assetId, meter.calibrationDue, meter.plausibilityShare, meter.accuracy}; });
        record.setMeterIdentity([s] {
            const MeterIdentity id = s->meterIdentity();
            return MeterOfRun{id.source, id.vendor, id.model, id.version, id.serial, id.connection};
        });
        engine.setStartDoubt([s] { return s->record().MeterDueQuestion(); });
        // A shared folder's Config.Ini that names a record outside it is not followed.
        record.setRefusal(refusal_);

        // Each socket's port opens with the bench, as the settings dialog would open it.
        AcceptedSettings opening(*settings_, bench.ports[static_cast<std::size_t>(k)]);
        guard_.Run([&] { btnSettingClick(engine, opening); });
        QObject::connect(panel, &SocketPanel::settingRequested, window_.get(), [this](int number) { OpenSettings(number); });
        sockets_.push_back(std::move(socket));
        prompts_.push_back(std::move(prompt));
    }
    if (!bench.problem.isEmpty()) window_->panels().front()->Notice(QStringLiteral("<Bench> ") + bench.problem);
}

BenchStation::~BenchStation()
{
    // As the one-socket station: what is still being sent stays queued for the next start.
    if (uploader_ && !uploader_->Stop()) static_cast<void>(uploader_.release());
    for (auto& socket : sockets_) {
        socket->engine().setSerialSource(nullptr);
        socket->engine().setReadVolHandler({});
        socket->engine().setStartDoubt({});
        socket->link().ClosePort();
        socket->StopViewing();
    }
}

QString BenchStation::ShareMeter(const BenchSettings& bench)
{
    const MeterSettings meter = LoadMeterSettings(iniPath_, 1);
    if (meter.connection != MeterSettings::Connection::Serial && meter.connection != MeterSettings::Connection::Tcp)
        return QStringLiteral("[Bench] SharedMeter=1 needs an SCPI meter in [Meter] (serial or tcp)");
    // Without a scanner one socket would read another's supply wherever the probes were left.
    for (int k = 1; k <= bench.sockets; ++k)
        if (LoadMeterSettings(iniPath_, k).channel <= 0)
            return QStringLiteral("[Bench] SharedMeter=1 needs the scanner's channel of every socket: [Socket%1] Channel= is not set").arg(k);
    sharedLink_ = std::make_unique<MeterLink>(meter, MeterDevicePath(meter, iniPath_));
    sharedMeter_ = std::make_unique<SharedMeter>(*sharedLink_);
    return QString();
}

SocketPanel& BenchStation::panel(int index) { return *window_->panels()[static_cast<std::size_t>(index)]; }

QString BenchStation::databasePath() const { return ResultsDatabasePath(iniPath_); }

void BenchStation::OpenRecords()
{
    for (auto& socket : sockets_) socket->record().Open();
    if (uploader_ && refusal_.isEmpty()) uploader_->start();
}

void BenchStation::OpenSettings(int number)
{
    const int index = number - 1;
    const int port = sockets_[static_cast<std::size_t>(index)]->link().FPortNo;
    if (port >= 1 && port <= settings_->cbPort1->count()) settings_->cbPort1->setCurrentIndex(port - 1);
    settings_->setWindowTitle(QStringLiteral("Setting: socket %1").arg(number));
    // Asked without a loop of its own: the other sockets' runs go on while it is open.
    QObject::disconnect(settings_, &QDialog::accepted, nullptr, nullptr);
    QObject::connect(settings_, &QDialog::accepted, window_.get(), [this, index] {
        guard_.Run([this, index] {
            AcceptedSettings chosen(*settings_, settings_->PortIndex() + 1);
            btnSettingClick(sockets_[static_cast<std::size_t>(index)]->engine(), chosen);
        });
    });
    settings_->open();
}
