// The main window of a bench of several sockets: a panel per socket, a Start for all of them, and
// a line naming the socket that has waited longest for its operator, which Enter answers.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class SocketPanel;

class BenchWindow : public QWidget {
    Q_OBJECT
public:
    // One panel per port, socket 1 first; clicks run through `run`, the program's error handler.
    BenchWindow(const std::vector<int>& ports, std::function<void(const std::function<void()>&)> run, QWidget* parent = nullptr);

    const std::vector<SocketPanel*>& panels() const { return panels_; }
    QPushButton* startAllButton() const { return startAll_; }
    QLabel* waitingLine() const { return waiting_; }
    // The panel that has waited longest for its operator, or null.
    SocketPanel* LongestWaiting() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void WaitingChanged();

    std::vector<SocketPanel*> panels_;
    QPushButton* startAll_ = nullptr;
    QLabel* waiting_ = nullptr;
    SocketPanel* answering_ = nullptr;
};
