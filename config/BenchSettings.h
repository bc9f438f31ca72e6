// How many supplies the bench calibrates side by side, and where each one is plugged in.
#pragma once

#include <QString>

#include <vector>

constexpr int MaxSockets = 8;

struct BenchSettings {
    // 1: the bench of one supply, as without a [Bench] section.
    int sockets = 1;
    // The COM number of each socket's supply, socket 1 first.
    std::vector<int> ports{1};
    // [Meter]'s meter, behind a scanner, read by every socket in turn.
    bool sharedMeter = false;
    // Why a value of the file was not taken, for the operator; empty when all were.
    QString problem;
};

// [Bench] Sockets (1..8, default 1) and SharedMeter (1: one meter for the bench); [Socket<k>] Port, a COMn mapped through [Ports] as every
// port is (default COM<k>). A value that cannot be used gives the default and says why.
BenchSettings LoadBenchSettings(const QString& iniPath);
