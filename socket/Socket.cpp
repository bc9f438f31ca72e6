#include "Socket.h"

#include "MeterReader.h"
#include "SigrokModule.h"

Socket::Socket(SerialControl& comm, QString databasePath, RecordContext context)
    : comm_(comm), databasePath_(std::move(databasePath)), context_(std::move(context))
{
}

Socket::~Socket() { StopViewing(); }

void Socket::StartViewing(RunView& view, Clock& clock)
{
    StopViewing();
    link_.emplace(comm_, clock);
    engine_.emplace(*link_, clock, view);
    clearing_.emplace(*engine_);
    record_.emplace(*engine_, databasePath_, context_);
}

void Socket::StopViewing()
{
    // The port's events must not reach a link that is gone.
    comm_.setOnComm({});
    record_.reset();
    clearing_.reset();
    engine_.reset();
    link_.reset();
}

QString Socket::ApplyMeter(const MeterSettings& settings, const QString& devicePath, MeterChannel* channel)
{
    reader_.reset();
    meter_.reset();
    QString problem;
    if (!channel && settings.connection == MeterSettings::Connection::Sigrok) {
        // Without the module the readings are typed, as without a meter.
        meter_ = MakeSigrokMeter(settings, devicePath, &problem);
        channel = meter_.get();
    } else if (!channel && settings.enabled()) {
        meter_ = std::make_unique<MeterLink>(settings, devicePath);
        channel = meter_.get();
    }
    channel_ = channel;
    if (channel) reader_ = std::make_unique<MeterReader>(*channel, settings.settleShare, settings.maxReads);
    return channel ? QString() : problem;
}

MeterIdentity Socket::meterIdentity() const { return channel_ ? channel_->Identity() : MeterIdentity{}; }
