// One meter behind a scanner for a whole bench: each reading is handed to one socket at a time,
// the socket that has waited longest first, with the scanner switched to that socket's channel
// and checked before it reads. A socket waiting for the meter holds up nothing else.
#pragma once

#include "MeterLink.h"

#include <QObject>

#include <deque>
#include <memory>
#include <vector>

class SharedMeter {
public:
    // The meter outlives the shared meter.
    explicit SharedMeter(MeterLink& meter);
    ~SharedMeter();
    SharedMeter(const SharedMeter&) = delete;
    SharedMeter& operator=(const SharedMeter&) = delete;

    // What the socket whose supply is on scanner channel `channel` reads through; it lives as
    // long as the shared meter.
    MeterChannel& ForChannel(int channel);

private:
    class Lease;
    void Request(Lease* lease);
    // The lease gives the meter up, a reading of its own still running or not.
    void Release(Lease* lease);
    // The lease's reading has ended.
    void Done(Lease* lease);
    void GrantNext();

    MeterLink& meter_;
    // Ends with the shared meter, and with it any hand-over still to come.
    QObject context_;
    std::vector<std::unique_ptr<Lease>> leases_;
    std::deque<Lease*> waiting_;
    Lease* holder_ = nullptr;
};
