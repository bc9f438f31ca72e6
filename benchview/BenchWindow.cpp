#include "BenchWindow.h"

#include "SocketPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Four across fit 1366 pixels; eight sockets take two rows.
constexpr int Columns = 4;

}  // namespace

BenchWindow::BenchWindow(const std::vector<int>& ports, std::function<void(const std::function<void()>&)> run, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Korvex Power Calibrator"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    startAll_ = new QPushButton(QStringLiteral("Calibrate &all"), this);
    waiting_ = new QLabel(this);
    waiting_->setObjectName(QStringLiteral("waitingLine"));
    QFont bold = waiting_->font();
    bold.setBold(true);
    waiting_->setFont(bold);
    top->addWidget(startAll_);
    top->addWidget(waiting_, 1);
    layout->addLayout(top);

    // Scrolled rather than cut off on a screen smaller than the bench.
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* grid = new QWidget(area);
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    const int columns = std::min<int>(Columns, static_cast<int>(ports.size()));
    for (std::size_t k = 0; k < ports.size(); ++k) {
        auto* panel = new SocketPanel(static_cast<int>(k) + 1, ports[k], run, grid);
        gridLayout->addWidget(panel, static_cast<int>(k) / columns, static_cast<int>(k) % columns);
        connect(panel, &SocketPanel::waitingChanged, this, &BenchWindow::WaitingChanged);
        panels_.push_back(panel);
    }
    for (int c = 0; c < columns; ++c) gridLayout->setColumnStretch(c, 1);
    area->setWidget(grid);
    layout->addWidget(area, 1);

    connect(startAll_, &QPushButton::clicked, this, [this] {
        // Each socket that may start asks its own ready question in its own panel.
        for (SocketPanel* panel : panels_)
            if (panel->startButton()->isEnabled()) panel->startButton()->click();
    });
    resize(1340, 700);
}

SocketPanel* BenchWindow::LongestWaiting() const
{
    SocketPanel* longest = nullptr;
    for (SocketPanel* panel : panels_)
        if (panel->IsWaiting() && (!longest || panel->WaitingSince() < longest->WaitingSince())) longest = panel;
    return longest;
}

void BenchWindow::WaitingChanged()
{
    SocketPanel* longest = LongestWaiting();
    for (SocketPanel* panel : panels_)
        panel->setStyleSheet(panel == longest ? QStringLiteral("SocketPanel { border: 3px solid #d08000; }")
                             : panel->IsWaiting() ? QStringLiteral("SocketPanel { border: 2px solid #e0c070; }")
                                                  : QString());
    waiting_->setText(longest ? QStringLiteral("Waiting for you: socket %1, %2").arg(longest->number()).arg(longest->WaitingText())
                              : QString());
    if (longest == answering_) return;
    answering_ = longest;
    // Enter answers the socket that has waited longest, unless the operator is typing a reading
    // into another one.
    QWidget* focus = QApplication::focusWidget();
    const bool typing = qobject_cast<QLineEdit*>(focus) && isAncestorOf(focus);
    if (longest && !typing) longest->FocusAnswer();
}

void BenchWindow::closeEvent(QCloseEvent* event)
{
    for (SocketPanel* panel : panels_)
        if (!panel->MayClose()) {
            event->ignore();
            return;
        }
    event->accept();
}
