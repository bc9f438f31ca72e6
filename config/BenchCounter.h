// The unit counter of a bench of several sockets: each supply without a number of its own gets
// the next one, whichever socket asks first, and the file holds the counter after it before the
// number is given.
#pragma once

#include "RunEngine.h"

#include <QString>

class BenchCounter : public SerialSource {
public:
    explicit BenchCounter(QString iniPath) : iniPath_(std::move(iniPath)) {}
    void Request(const TRunState& state, Answer answer) override;
    int LimitMs() const override { return 1000; }
    bool IsUnitCounter() const override { return true; }

private:
    QString iniPath_;
};
