// One supply's place on the bench: its serial link, its run engine, the meter read at its points
// and what watches its runs (its Reset run, its record). A window views the socket and shows its
// runs; the socket has no widgets of its own.
#pragma once

#include "ClearingRun.h"
#include "MeterLink.h"
#include "MeterSettings.h"
#include "ResultsRecord.h"
#include "RunEngine.h"
#include "SerialLink.h"

#include <QString>

#include <memory>
#include <optional>

class MeterReader;

class Socket {
public:
    // The port's control outlives the socket. The runs are recorded in `databasePath`, once the
    // record is opened, under `context`.
    explicit Socket(SerialControl& comm, QString databasePath = {}, RecordContext context = {});
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A run needs a window to show it and to ask the operator, and the clock whose ticks run
    // through that window's error handler: the link, the engine and what watches its runs are made
    // when the window starts viewing the socket, and released when it stops, so that nothing of a
    // run outlives its window.
    void StartViewing(RunView& view, Clock& clock);
    void StopViewing();

    // Only while viewed.
    RunEngine& engine() { return *engine_; }
    const RunEngine& engine() const { return *engine_; }
    SerialLink& link() { return *link_; }
    const SerialLink& link() const { return *link_; }
    SerialControl& comm() { return comm_; }
    ClearingRun& clearing() { return *clearing_; }
    ResultsRecord& record() { return *record_; }

    // The meter from now on (an SCPI line or a libsigrok meter); a channel given here (tests) is
    // used instead of one of the settings' own. Returns why the meter set up cannot be read, for
    // the operator; empty when it can be tried.
    QString ApplyMeter(const MeterSettings& settings, const QString& devicePath, MeterChannel* channel = nullptr);
    // Null without a meter: the readings are typed.
    MeterReader* meterReader() const { return reader_.get(); }
    // Who the meter that gave the last reading said it is; empty without a meter.
    MeterIdentity meterIdentity() const;

private:
    SerialControl& comm_;
    QString databasePath_;
    RecordContext context_;
    std::optional<SerialLink> link_;
    std::optional<RunEngine> engine_;
    std::optional<ClearingRun> clearing_;
    std::optional<ResultsRecord> record_;
    std::unique_ptr<MeterChannel> meter_;
    std::unique_ptr<MeterReader> reader_;
    MeterChannel* channel_ = nullptr;
};
