// The calibrator's automatic run, as the run command starts it without a display: the real
// program in a portable folder against the simulated supply, every window answered by itself.
#include "ResultsDb.h"
#include "ResultsQuery.h"
#include "SimulatedSupply.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class TestAutomaticRun : public QObject {
    Q_OBJECT
private slots:
    void wholeRun_data();
    void wholeRun();
    void benchRun_data();
    void benchRun();
};

void TestAutomaticRun::wholeRun_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("meter");
    QTest::addColumn<QByteArray>("operatorIni");  // [Operator] of Config.Ini
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("presses");  // for the unit; -1: not counted
    // The ready question, seven prompts, seven readings and the last box.
    QTest::newRow("the meter's readings confirmed") << QStringList{} << true << QByteArray() << 0 << "RESULT finished" << 16;
    // Hands-free only the four prompts of a new wiring picture wait, and the two boxes.
    QTest::newRow("hands-free") << QStringList{} << true << QByteArray("[Operator]\r\nHandsFree=1\r\n") << 0 << "RESULT finished" << 6;
    // The supply on the bench's second socket, read through the scanner's channel 2.
    QTest::newRow("behind a scanner, channel 2") << QStringList{"--supplies", "2"} << true << QByteArray() << 0 << "RESULT finished" << 16;
    // Typed readings are never taken by themselves.
    QTest::newRow("the simulator's levels typed, hands-free set") << QStringList{} << false << QByteArray("[Operator]\r\nHandsFree=1\r\n")
                                                                  << 0 << "RESULT finished" << 16;
    // Refused at the question, not confirmed again: the run ends at that point.
    QTest::newRow("a meter far off") << QStringList{"--meter-offset", "0.5"} << true << QByteArray() << 1 << "RESULT the run aborted" << -1;
    QTest::newRow("a supply that never answers") << QStringList{"--no-answer", "all"} << true << QByteArray() << 1
                                                 << "RESULT the supply stopped answering" << -1;
}

void TestAutomaticRun::wholeRun()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, meter);
    QFETCH(QByteArray, operatorIni);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(int, presses);
    SimulatedSupply sim(QStringLiteral(PSU_SIM));
    const QString pty = sim.start(simArgs + (meter ? QStringList{QStringLiteral("--meter-pty")} : QStringList{}));
    QVERIFY2(!pty.isEmpty(), qPrintable(sim.errorString()));
    const bool scanner = simArgs.contains(QStringLiteral("--supplies"));
    if (scanner) QTRY_VERIFY(!sim.linesStartingWith(QStringLiteral("PTY2 ")).isEmpty());
    const QString supply = scanner ? sim.linesStartingWith(QStringLiteral("PTY2 ")).first().mid(5) : pty;
    QString meterPty;
    if (meter) {
        QTRY_VERIFY(!sim.linesStartingWith(QStringLiteral("METERPTY ")).isEmpty());
        meterPty = sim.linesStartingWith(QStringLiteral("METERPTY ")).first().mid(9);
    }

    // A portable folder: the program and its Config.Ini side by side.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("korvex-calibrator"));
    QVERIFY(QFile::copy(QStringLiteral(KORVEX_EXE), program));
    QFile ini(dir.filePath(QStringLiteral("Config.Ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Config]\r\nPowerID=300\r\n[Ports]\r\nCOM1=" + supply.toLocal8Bit() + "\r\n");
    if (scanner) ini.write("[Socket1]\r\nChannel=2\r\n");
    if (meter) ini.write("[Meter]\r\nConnection=serial\r\nPort=" + meterPty.toLocal8Bit() + "\r\n");
    ini.write(operatorIni);
    ini.close();
    // The levels to type, as the simulator tells them on its output.
    const QString levels = dir.filePath(QStringLiteral("sim.log"));

    QProcess calibrator;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QTemporaryDir runtime;  // of its own: a calibrator already running on the machine is not met
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    calibrator.setProcessEnvironment(env);
    calibrator.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    sim.teeTo(levels);
    sim.output();
    QObject::connect(&calibrator, &QProcess::readyRead, [&] { output += calibrator.readAll(); });
    calibrator.start(program, {QStringLiteral("--automatic"), QStringLiteral("--levels"), levels});
    QVERIFY(calibrator.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(calibrator.state() == QProcess::NotRunning, 120000);
    output += calibrator.readAll();

    QCOMPARE(calibrator.exitStatus(), QProcess::NormalExit);
    QVERIFY2(calibrator.exitCode() == exitCode, output.right(3000).constData());
    QVERIFY2(output.contains(result.toLatin1()), output.right(3000).constData());
    if (presses >= 0) QVERIFY2(output.contains("PRESSES " + QByteArray::number(presses) + "\n"), output.right(3000).constData());
    ResultsDb db;
    QVERIFY2(db.open(dir.filePath(QStringLiteral("PowerTestDb.sqlite")), ResultsDb::Mode::Read), qPrintable(db.errorText()));
    std::vector<RunSummary> runs;
    QString error;
    QVERIFY(ListRuns(db.database(), RunFilter{}, &runs, &error));
    QCOMPARE(runs.size(), 1u);
    if (exitCode != 0) {
        // A run that cannot go on is ended as an operator ends it: Abort, then Yes; a doubtful
        // reading, by the value dialog's own abort.
        const bool silent = simArgs.contains(QStringLiteral("--no-answer"));
        QVERIFY2(output.contains(silent ? ": Abort ?" : "the doubtful reading is refused"), output.right(3000).constData());
        QCOMPARE(runs[0].result, QStringLiteral("aborted"));
        return;
    }
    // Every step told as it went, the readings with where they came from.
    QCOMPARE(output.count("Succeed !"), 29);
    QCOMPARE(output.count(meter ? "(meter)" : "(typed)"), 7);
    QVERIFY(sim.stop());
    const QStringList state = sim.lastStateFields(scanner ? QStringLiteral("[supply 2] ") : QString());
    for (const char* field : {"serial=000042", "V1=100", "V2=3999", "V4=37012", "I2=3098", "control=0"})
        QVERIFY2(state.contains(QLatin1String(field)), qPrintable(state.join(QLatin1Char(' '))));
    QCOMPARE(runs[0].result, QStringLiteral("finished"));
}

void TestAutomaticRun::benchRun_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("exitCode");
    // Each socket's outcome, then the serial numbers the supplies hold at the end.
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QString>("counterAfter");
    // What Config.Ini adds to [Bench] and after it for the meter ("METER" stands for the simulated
    // meter's terminal), and
    // the levels the second supply ends with.
    QTest::addColumn<QByteArray>("meterIni");
    QTest::addColumn<QString>("secondLevels");
    const QString levels = QStringLiteral("V4=37012 I2=3098");
    // Neither supply has a number: the bench's one counter gives each its own, whichever asks first.
    QTest::newRow("two supplies without a number") << QStringList{"--serial", "none"} << 0 << QStringList{"finished", "finished"}
                                                   << QStringList{"000300", "000301"} << "PowerID=302" << QByteArray() << levels;
    // A socket whose supply is silent ends alone; the other calibrates its unit whole.
    QTest::newRow("the second supply never answers") << QStringList{"--no-answer", "2:all"} << 1 << QStringList{"finished", "aborted"}
                                                     << QStringList{"000042", "000042"} << "PowerID=300" << QByteArray() << levels;
    // One meter behind a scanner for both sockets. The second supply carries another model's
    // levels, so that a reading taken on the wrong channel would be written into the wrong supply.
    QTest::newRow("one meter behind a scanner for both")
        << QStringList{"--meter-pty", "--model", "2:0"} << 0 << QStringList{"finished", "finished"} << QStringList{"000042", "000042"}
        << "PowerID=300"
        << QByteArray("SharedMeter=1\r\n[Meter]\r\nConnection=serial\r\nPort=METER\r\nPlausibility=0\r\n"
                      "[Socket1]\r\nChannel=1\r\n[Socket2]\r\nChannel=2\r\n")
        << "V4=19006 I2=5097";
}

void TestAutomaticRun::benchRun()
{
    QFETCH(QStringList, simArgs);
    QFETCH(int, exitCode);
    QFETCH(QStringList, runs);
    QFETCH(QStringList, serials);
    QFETCH(QString, counterAfter);
    QFETCH(QByteArray, meterIni);
    QFETCH(QString, secondLevels);
    const QString firstLevels = QStringLiteral("V4=37012 I2=3098");
    SimulatedSupply sim(QStringLiteral(PSU_SIM));
    QVERIFY2(!sim.start(QStringList{"--supplies", "2"} + simArgs).isEmpty(), qPrintable(sim.errorString()));
    QTRY_VERIFY(!sim.linesStartingWith(QStringLiteral("PTY2 ")).isEmpty());
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("korvex-calibrator"));
    QVERIFY(QFile::copy(QStringLiteral(KORVEX_EXE), program));
    QFile ini(dir.filePath(QStringLiteral("Config.Ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    if (!meterIni.isEmpty()) {
        QTRY_VERIFY(!sim.linesStartingWith(QStringLiteral("METERPTY ")).isEmpty());
        meterIni.replace("METER\r\n", sim.linesStartingWith(QStringLiteral("METERPTY ")).first().mid(9).toLocal8Bit() + "\r\n");
    }
    ini.write("[Config]\r\nPowerID=300\r\n[Bench]\r\nSockets=2\r\n" + meterIni + "[Ports]\r\n");
    for (int k = 1; k <= 2; ++k)
        ini.write(QStringLiteral("COM%1=%2\r\n").arg(k).arg(sim.linesStartingWith(QStringLiteral("PTY%1 ").arg(k)).first().mid(5)).toLocal8Bit());
    ini.close();
    const QString levels = dir.filePath(QStringLiteral("sim.log"));
    sim.teeTo(levels);
    sim.output();

    QProcess calibrator;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QTemporaryDir runtime;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    calibrator.setProcessEnvironment(env);
    calibrator.setProcessChannelMode(QProcess::MergedChannels);
    calibrator.start(program, {QStringLiteral("--automatic"), QStringLiteral("--levels"), levels});
    QVERIFY(calibrator.waitForStarted(5000));
    // Not a blocking wait: the simulator's levels reach the file through this loop.
    QTRY_VERIFY_WITH_TIMEOUT(calibrator.state() == QProcess::NotRunning, 150000);
    const QByteArray output = calibrator.readAll();
    QVERIFY2(calibrator.exitCode() == exitCode, output.right(3000).constData());
    for (int k = 1; k <= 2; ++k) {
        QVERIFY2(output.contains(QStringLiteral("[socket %1] RUN 1 %2").arg(k).arg(runs[k - 1]).toLatin1()), output.right(3000).constData());
        // Every line of a finished run told with its socket: 29 steps, 7 readings.
        if (runs[k - 1] == QLatin1String("finished")) {
            QCOMPARE(output.count(QStringLiteral("[socket %1] [step").arg(k).toLatin1()), 29);
            const QByteArray source = meterIni.isEmpty() ? "(typed)" : "(meter)";
            const QByteArray point = QStringLiteral("[socket %1]   point ").arg(k).toLatin1();
            int readings = 0;
            for (const QByteArray& line : output.split('\n')) readings += line.startsWith(point) && line.contains(source);
            QCOMPARE(readings, 7);
        }
    }
    QVERIFY(sim.stop());
    for (int k = 1; k <= 2; ++k) {
        const QStringList state = sim.lastStateFields(QStringLiteral("[supply %1] ").arg(k));
        QVERIFY2(state.contains(QStringLiteral("serial=") + serials[k - 1]), qPrintable(state.join(QLatin1Char(' '))));
        if (runs[k - 1] == QLatin1String("finished"))
            for (const QString& field : QStringList{"V1=100", "V2=3999", "control=0"} + (k == 1 ? firstLevels : secondLevels).split(QLatin1Char(' ')))
                QVERIFY2(state.contains(field), qPrintable(state.join(QLatin1Char(' '))));
    }
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY2(ini.readAll().contains(counterAfter.toLatin1()), qPrintable(counterAfter));
    ResultsDb db;
    QVERIFY2(db.open(dir.filePath(QStringLiteral("PowerTestDb.sqlite")), ResultsDb::Mode::Read), qPrintable(db.errorText()));
    // Each run under the socket it was made on.
    QSqlQuery q(db.database());
    QVERIFY(q.exec(QStringLiteral("SELECT socket, result FROM TestResult ORDER BY socket")));
    QStringList recorded;
    while (q.next()) recorded << QStringLiteral("%1 %2").arg(q.value(0).toInt()).arg(q.value(1).toString());
    QCOMPARE(recorded, (QStringList{"1 " + runs[0], "2 " + runs[1]}));
}

QTEST_GUILESS_MAIN(TestAutomaticRun)
#include "tst_AutomaticRun.moc"
