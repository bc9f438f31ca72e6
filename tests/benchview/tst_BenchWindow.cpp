// The bench's window: every socket's panel seen at the smallest screen it is made for, and the
// keyboard answering the socket that has waited longest.
#include "BenchWindow.h"
#include "SocketPanel.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

class TestBenchWindow : public QObject {
    Q_OBJECT
private slots:
    void eightSocketsFitTheSmallestScreen();
    void enterAnswersTheLongestWait_data();
    void enterAnswersTheLongestWait();
    void farOffReadingAskedInsideThePanel();
};

namespace {

void Direct(const std::function<void()>& handler) { handler(); }

}  // namespace

void TestBenchWindow::eightSocketsFitTheSmallestScreen()
{
    BenchWindow window({1, 2, 3, 4, 5, 6, 7, 8}, Direct);
    window.resize(1366, 768 - 60);  // the screen less a panel of the desktop and a title bar
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The tallest a panel gets: its value entry open with the stall line shown.
    for (SocketPanel* panel : window.panels()) {
        panel->SetStallLine(QStringLiteral("The supply does not answer on COM8 at 9600 baud, address 0: check the cable, the address "
                                           "and the baud rate, or press Abort."));
        panel->SetSerialBox(QStringLiteral("000300"));
        panel->ShowStepText(QStringLiteral("[Step 14] Read value from meter"));
        panel->SetStepState(13, StepOutcome::Succeed);
        panel->ShowResultLabel(QStringLiteral("Failed"));
        panel->AskValue(ValueRequest{14, 1, QString()}, {});
    }
    QApplication::processEvents();
    if (const QString shots = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR"); !shots.isEmpty())
        QVERIFY(window.grab().save(QDir(shots).filePath(QStringLiteral("bench-eight-sockets.png"))));
    auto* area = window.findChild<QScrollArea*>();
    QVERIFY(area);
    QCOMPARE(area->verticalScrollBar()->maximum(), 0);
    QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    for (SocketPanel* panel : window.panels()) {
        QVERIFY(panel->ValueEntry());
        // The entry whole inside its panel.
        const QRect entry(panel->ValueEntry()->mapTo(panel, QPoint(0, 0)), panel->ValueEntry()->size());
        QVERIFY2(panel->rect().contains(entry), qPrintable(QStringLiteral("socket %1").arg(panel->number())));
    }
}

void TestBenchWindow::enterAnswersTheLongestWait_data()
{
    QTest::addColumn<bool>("warning");
    QTest::addColumn<int>("answer");
    QTest::newRow("a question: Yes") << false << int(BoxAnswer::Yes);
    // What cannot be undone is not done by an Enter meant for something else.
    QTest::newRow("a warning question: No") << true << int(BoxAnswer::No);
}

void TestBenchWindow::enterAnswersTheLongestWait()
{
    QFETCH(bool, warning);
    QFETCH(int, answer);
    BenchWindow window({1, 2, 3}, Direct);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    std::vector<int> answers(3, -1);
    auto ask = [&](int socket, const QString& text) {
        SocketPanel* panel = window.panels()[static_cast<std::size_t>(socket - 1)];
        auto then = [&answers, socket](BoxAnswer a) { answers[static_cast<std::size_t>(socket - 1)] = int(a); };
        if (warning) panel->WarningQuestion(text, then);
        else panel->Question(text, then);
        QTest::qWait(5);
    };
    ask(3, QStringLiteral("Are you all ready ?"));
    ask(1, QStringLiteral("Abort ?"));
    QCOMPARE(window.waitingLine()->text(), QStringLiteral("Waiting for you: socket 3, Are you all ready ?"));
    // A socket that asks takes no other button meanwhile; the others go on.
    QVERIFY(!window.panels()[2]->startButton()->isEnabled());
    QVERIFY(window.panels()[1]->startButton()->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(answers, (std::vector<int>{-1, -1, answer}));
    // The next longest wait has the keyboard now.
    QCOMPARE(window.waitingLine()->text(), QStringLiteral("Waiting for you: socket 1, Abort ?"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(answers, (std::vector<int>{answer, -1, answer}));
    QVERIFY(window.waitingLine()->text().isEmpty());
    QVERIFY(window.panels()[2]->startButton()->isEnabled());
}

void TestBenchWindow::farOffReadingAskedInsideThePanel()
{
    BenchWindow window({1, 2}, Direct);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SocketPanel* panel = window.panels()[1];
    MeterSettings settings;
    settings.plausibilityShare = 0.10;
    panel->UseMeter(settings, nullptr);
    int result = -1;
    Reading taken;
    // Point 2 of a 7212B: about 3.999 V, typed ten times too high.
    panel->AskValue(ValueRequest{8, 1, QString()}, [&](int r, const Reading& reading) {
        result = r;
        taken = reading;
    });
    QVERIFY(panel->ValueEntry());
    panel->ValueEntry()->Edit1->setText(QStringLiteral("39.99"));
    QTest::keyClick(panel->ValueEntry()->Edit1, Qt::Key_Return);
    // Asked in the panel, not in a window that would stop the other sockets' operator.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY2(panel->EntryQuestion().startsWith(QStringLiteral("The value 39.99 is far from the expected 3.999V")), qPrintable(panel->EntryQuestion()));
    QCOMPARE(window.waitingLine()->text(), QStringLiteral("Waiting for you: socket 2, ") + panel->EntryQuestion());
    // An Enter meant for something else answers No: the entry waits with its text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(result, -1);
    QVERIFY(panel->EntryQuestion().isEmpty());
    QCOMPARE(panel->ValueEntry()->Edit1->text(), QStringLiteral("39.99"));
    QTest::keyClick(panel->ValueEntry()->Edit1, Qt::Key_Return);
    panel->PressYes();
    QCOMPARE(result, TFormValue::ResultAccepted);
    QCOMPARE(taken.milli, 39990);
    QVERIFY(window.waitingLine()->text().isEmpty());
}

QTEST_MAIN(TestBenchWindow)
#include "tst_BenchWindow.moc"
