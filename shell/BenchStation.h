// A bench of several sockets, every panel, socket and collaborator created and connected in one
// place: the program builds it instead of the one-socket station when [Bench] names two or more.
#pragma once

#include "BenchCounter.h"
#include "BenchSettings.h"
#include "HandlerGuard.h"
#include "LineSettings.h"
#include "MeterPrompt.h"
#include "SharedMeter.h"
#include "Socket.h"

#include <QString>

#include <memory>
#include <vector>

class BenchWindow;
class LineUploader;
class SerialAllocator;
class SerialControl;
class SocketPanel;
class TFormSetting;

class BenchStation {
public:
    // One serial control per socket of `bench`, outliving the station; `clock` as well.
    BenchStation(const BenchSettings& bench, const std::vector<SerialControl*>& comms, Clock& clock, const QString& iniPath);
    ~BenchStation();
    BenchStation(const BenchStation&) = delete;
    BenchStation& operator=(const BenchStation&) = delete;

    BenchWindow& window() { return *window_; }
    int socketCount() const { return static_cast<int>(sockets_.size()); }
    Socket& socket(int index) { return *sockets_[static_cast<std::size_t>(index)]; }
    SocketPanel& panel(int index);
    QString databasePath() const;

    // Opens every socket's record once the window is up.
    void OpenRecords();

private:
    void OpenSettings(int number);
    // The shared meter when the bench's settings allow it; otherwise why not.
    QString ShareMeter(const BenchSettings& bench);

    QString iniPath_;
    LineSettings line_;
    HandlerGuard guard_;
    GuardedClock clock_;
    BenchCounter counter_;
    std::unique_ptr<BenchWindow> window_;
    // With [Bench] SharedMeter=1: the one meter and its hand-over, which every socket's reader uses.
    std::unique_ptr<MeterLink> sharedLink_;
    std::unique_ptr<SharedMeter> sharedMeter_;
    std::vector<std::unique_ptr<Socket>> sockets_;
    std::vector<std::unique_ptr<MeterPrompt>> prompts_;
    // On a line the numbers come from the line's server, one asker per socket, and every run goes
    // there through the bench's queue.
    std::vector<std::unique_ptr<SerialAllocator>> allocators_;
    std::unique_ptr<LineUploader> uploader_;
    bool lineTroubleTold_ = false;
    // Why the record may not be opened; empty when it may.
    QString refusal_;
    TFormSetting* settings_ = nullptr;
};
