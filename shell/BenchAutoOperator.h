// The automatic operator of a bench of sockets: every socket calibrates its units at once, each
// panel answered as an operator would, every line told with its socket.
#pragma once

#include "RunObserver.h"

#include <QByteArray>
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
};
