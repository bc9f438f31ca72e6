// The automatic operator of a bench of sockets: every socket calibrates its units at once, each
// panel answered as an operator would, every line told with its socket.
#pragma once

#include "RunObserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class BenchStation;
class SocketPanel;

class BenchAutoOperator : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The simulator's output: "[supply k] METER <level> <unit>" lines give socket k's levels
        // when no meter fills its entry.
        QString levelsFile;
        // Units calibrated one after the other on every socket.
        int runs = 1;
        // Longest wait for anything on the whole bench.
        int patienceMs = 120000;
        // The operator's time for each press and each move of the probes or the dial, one person
        // for the whole bench; 0: every answer at once.
        int pressMs = 0;
        int moveMs = 0;
    };

    BenchAutoOperator(BenchStation& station, Options options, std::function<void(const QString&)> say);
    ~BenchAutoOperator() override;

    // Starts every socket once the event loop runs; ends the event loop when every socket has
    // made its runs, with exit code 0 only when every run finished and the record holds it.
    void Start();

private:
    struct Watch;
    void Poll();
    void AnswerPanel(Watch& watch);
    // The time the operator takes for what the socket waits for, or -1 when there is nothing
    // to press yet.
    int Cost(const Watch& watch) const;
    // With operator times: one socket served at a time, the one that has waited longest first.
    void Serve();
    // A run of the socket is over and its boxes answered: the next one starts, or the socket is done.
    void RunOver(Watch& watch);
    void Finish(int code, const QString& why);
    // The simulator's "[supply k] METER" lines for socket k, in order.
    std::vector<QByteArray> Levels(int socket) const;
    QString LevelOfPoint(const Watch& watch, int point) const;

    BenchStation& station_;
    Options options_;
    std::function<void(const QString&)> say_;
    std::vector<std::unique_ptr<Watch>> watches_;
    QTimer poll_;
    QTimer patience_;
    bool finished_ = false;
    QElapsedTimer clock_;
    Watch* serving_ = nullptr;
    qint64 due_ = 0;
};
