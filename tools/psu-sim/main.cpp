// psu-sim: a simulated Korvex supply for trying the calibrator and for end-to-end tests.
#include "MeterSim.h"
#include "PsuSim.h"
#include "Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int Fail(const QString& text)
{
    std::fprintf(stderr, "psu-sim: %s\n", qPrintable(text));
    return 2;
}

bool ParseSerial(const QString& text, std::array<char, 6>* out)
{
    out->fill(' ');
    if (text == QLatin1String("none")) return true;
    bool isNumber = false;
    const uint number = text.toUInt(&isNumber);
    if (isNumber) {
        if (number > 999999) return false;
        const QByteArray digits = QByteArray::number(number).rightJustified(6, '0');
        std::copy_n(digits.constData(), 6, out->begin());
        return true;
    }
    // Anything else goes into the answer as it is: a supply with a damaged serial field.
    const QByteArray raw = text.toLatin1().left(6);
    std::copy(raw.begin(), raw.end(), out->begin());
    return true;
}

// Hands each value of a supply's option to `apply` for the supplies it is meant for: supply k
// for "k:VALUE", every supply for a value without that prefix. Later values win over earlier ones.
bool ForSupplies(const QCommandLineParser& parser, const QCommandLineOption& option, std::vector<PsuSimOptions>* supplies,
                 const std::function<bool(const QString&, PsuSimOptions*)>& apply, QString* error)
{
    static const QRegularExpression prefix(QStringLiteral("^(\\d+):(.*)$"));
    const QString name = QStringLiteral("--") + option.names().constFirst();
    for (const QString& value : parser.values(option)) {
        const auto m = prefix.match(value);
        if (!m.hasMatch()) {
            for (PsuSimOptions& one : *supplies)
                if (!apply(value, &one)) return false;
            continue;
        }
        const int k = m.captured(1).toInt();
        if (k < 1 || k > static_cast<int>(supplies->size())) {
            *error = QStringLiteral("bad %1: no supply %2").arg(name, m.captured(1));
            return false;
        }
        if (!apply(m.captured(2), &(*supplies)[static_cast<std::size_t>(k - 1)])) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Signals arrive through a descriptor so that the state is printed from the event loop.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGUSR1);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int sigFd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("psu-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVEX_VERSION_TEXT));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated Korvex 7200 supply. Opens a pseudo-terminal and prints \"PTY <slave path>\" first,\n"
        "or attaches to --device. Output lines: PTY/DEVICE, RX, TX, NOANSWER, DROP, JUNK, METER, STATE,\n"
        "METERPTY, METERTCP, METERRX (a meter question and its answer),\n"
        "HANGUP, LINECLOSED, EXIT. RX and TX carry \"at <ms> ms\": when the frame was received and\n"
        "when its answer goes out, in milliseconds since the start. SIGUSR1 prints the state;\n"
        "SIGTERM/SIGINT print it and end.\n"
        "CMDS selects answers by command: all or hex codes (0x8C or 8C), comma-separated, each\n"
        "optionally limited to its first N occurrences with xN (0x8Cx2, allx1).\n"
        "With --supplies K (2..8) it is a bench of K supplies, each on its own pseudo-terminal,\n"
        "printed first as \"PTY<k> <path>\" for k = 1..K; every line about one supply then begins\n"
        "with \"[supply <k>] \". The supply's options, --address to --model, apply to every supply,\n"
        "or to supply k alone when the value is written k:VALUE (--no-answer 2:0x8C, --serial 3:none);\n"
        "repeat them for several supplies. The SCPI meter is then a scanner: ROUT:CLOS (@k) connects\n"
        "it to supply k (until then it reads supply 1), ROUT:CLOS? names the closed channel."));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption supplies(QStringLiteral("supplies"), QStringLiteral("A bench of this many supplies, 1..8 (default 1)."), QStringLiteral("K"), QStringLiteral("1"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Attach to this device instead of a new pseudo-terminal."), QStringLiteral("path"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Baud rate for --device (default 9600)."), QStringLiteral("rate"), QStringLiteral("9600"));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Supply address 0..255 (default 0)."), QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Serial number: a number 0..999999 (six digits), none (six blanks), or other text (up to six characters as they are). Default 42."), QStringLiteral("spec"), QStringLiteral("42"));
    const QCommandLineOption noAnswer(QStringLiteral("no-answer"), QStringLiteral("Do not answer these commands."), QStringLiteral("CMDS"));
    const QCommandLineOption noAnswerStep(QStringLiteral("no-answer-step"), QStringLiteral("Do not answer step N (N-th distinct frame; a repeated identical frame is the same step), for ever or K times with NxK. Comma-separated."), QStringLiteral("N[xK]"));
    const QCommandLineOption dropEvery(QStringLiteral("drop-every"), QStringLiteral("Leave out every k-th answer."), QStringLiteral("k"), QStringLiteral("0"));
    const QCommandLineOption badChecksum(QStringLiteral("bad-checksum"), QStringLiteral("Answer with checksum + 1."), QStringLiteral("CMDS"));
    const QCommandLineOption wrongAddress(QStringLiteral("wrong-address"), QStringLiteral("Answer with address + 1 (checksum right)."), QStringLiteral("CMDS"));
    const QCommandLineOption duplicate(QStringLiteral("duplicate"), QStringLiteral("Send the answer twice, the copy gap-ms after the first."), QStringLiteral("CMDS"));
    const QCommandLineOption noise(QStringLiteral("noise"), QStringLiteral("Put the noise bytes in front of the answer, in the same write."), QStringLiteral("CMDS"));
    const QCommandLineOption noiseBytes(QStringLiteral("noise-bytes"), QStringLiteral("Noise bytes in hex (default 550013)."), QStringLiteral("hex"), QStringLiteral("550013"));
    const QCommandLineOption split(QStringLiteral("split"), QStringLiteral("Write each answer in chunks of these sizes, the rest as a last chunk."), QStringLiteral("a,b,..."));
    const QCommandLineOption gap(QStringLiteral("gap-ms"), QStringLiteral("Pause between chunks and before a duplicate (default 5)."), QStringLiteral("ms"), QStringLiteral("5"));
    const QCommandLineOption delay(QStringLiteral("delay-ms"), QStringLiteral("Delay before each answer (default 0)."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption hangup(QStringLiteral("hangup-after"), QStringLiteral("Close the line 50 ms after answering the n-th frame addressed to us."), QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption atStep(QStringLiteral("at-step"), QStringLiteral("The faults above apply to the answers of step N only (N-th distinct frame)."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption hangupStep(QStringLiteral("hangup-step"), QStringLiteral("Close the line, unanswered, when the frame of step N arrives."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption randomFaults(QStringLiteral("random-faults"), QStringLiteral("Faults by chance from this seed: each answer may be lost, cut, doubled, late, noisy or with a wrong checksum."), QStringLiteral("seed"), QStringLiteral("0"));
    const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("Model code 0..2 (7211B, 7212B, 7213B) whose levels the terminals carry (default 1)."), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption meterPty(QStringLiteral("meter-pty"), QStringLiteral("Also simulate a multimeter on the terminals, on its own pseudo-terminal (prints \"METERPTY <path>\")."));
    const QCommandLineOption meterTcp(QStringLiteral("meter-tcp"), QStringLiteral("Also simulate the multimeter as raw SCPI on 127.0.0.1:PORT, 0 for a free port (prints \"METERTCP <port>\")."), QStringLiteral("port"));
    const QCommandLineOption meterOffset(QStringLiteral("meter-offset"), QStringLiteral("Added to every meter reading, in V or A (default 0)."), QStringLiteral("x"), QStringLiteral("0"));
    const QCommandLineOption meterNoise(QStringLiteral("meter-noise"), QStringLiteral("Each meter reading off by up to this much either way, in V or A (default 0)."), QStringLiteral("x"), QStringLiteral("0"));
    const QCommandLineOption meterDelay(QStringLiteral("meter-delay-ms"), QStringLiteral("Delay before each meter answer (default 0)."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption meterFault(QStringLiteral("meter-fault"), QStringLiteral("silent, garbage or overload, for ever or for the first N questions with xN (garbagex2). Repeatable."), QStringLiteral("KIND[xN]"));
    const QCommandLineOption meterFluke(QStringLiteral("meter-fluke"), QStringLiteral("The meter on --meter-pty is a hand-held Fluke 287 (its ID and QM commands, lines ending in CR) instead of SCPI."));
    const QCommandLineOption meterWrongDial(QStringLiteral("meter-wrong-dial"), QStringLiteral("With --meter-fluke: at the N-th level the terminals carry, the dial is on ohms."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption meterOverloadAt(QStringLiteral("meter-overload-at"), QStringLiteral("With --meter-fluke: at the N-th level the terminals carry, the display shows OL."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption meterUnplugAt(QStringLiteral("meter-unplug-at"), QStringLiteral("With --meter-fluke: from the N-th level the terminals carry on, the cable is pulled: the pseudo-terminal is closed."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption exitAfter(QStringLiteral("exit-after"), QStringLiteral("Print the state and end after this many ms."), QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOptions({supplies, device, baud, address, serial, noAnswer, noAnswerStep, dropEvery, badChecksum, wrongAddress, duplicate,
                       noise, noiseBytes, split, gap, delay, hangup, atStep, hangupStep, randomFaults, model, meterPty, meterTcp, meterOffset, meterNoise, meterDelay,
                       meterFault, meterFluke, meterWrongDial, meterOverloadAt, meterUnplugAt, exitAfter});
    if (!parser.parse(QCoreApplication::arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        const QString problem = unknown.isEmpty() ? parser.errorText()
                                                  : QStringLiteral("unrecognized option '%1%2'")
                                                        .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), unknown.first());
        return Fail(QStringLiteral("%1\nTry 'psu-sim --help' for more information.").arg(problem));
    }
    if (parser.isSet(help)) {
        // The usage names the program by its name, not by the path it was started by.
        QString text = parser.helpText();
        const QString startedBy = QCoreApplication::arguments().constFirst();
        const QString startedAs = QStringLiteral("Usage: ") + startedBy;
        if (text.startsWith(startedAs)) text.replace(0, startedAs.size(), QStringLiteral("Usage: ") + QFileInfo(startedBy).fileName());
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    // --version and --help-all, Qt's own way.
    parser.process(app);

    QString error;
    bool ok = true;
    const int count = parser.value(supplies).toInt(&ok);
    if (!ok || count < 1 || count > 8) return Fail(QStringLiteral("bad --supplies"));
    if (count > 1 && parser.isSet(device)) return Fail(QStringLiteral("--device is one supply: leave out --supplies"));
    std::vector<PsuSimOptions> opts(static_cast<std::size_t>(count));
    for (int k = 1; count > 1 && k <= count; ++k) opts[static_cast<std::size_t>(k - 1)].tag = QStringLiteral("[supply %1] ").arg(k);
    // Each option's values, in turn, for the supplies they name; a value refused fails the start.
    using Apply = std::function<bool(const QString&, PsuSimOptions*)>;
    const auto number = [](int PsuSimOptions::*field) {
        return Apply([field](const QString& v, PsuSimOptions* o) {
            o->*field = v.toInt();
            return true;
        });
    };
    const auto selector = [&error](FaultSelector PsuSimOptions::*field) {
        return Apply([field, &error](const QString& v, PsuSimOptions* o) { return (o->*field).parse(v, &error); });
    };
    const std::pair<const QCommandLineOption*, Apply> perSupply[] = {
        {&address, [](const QString& v, PsuSimOptions* o) {
             bool okAddress = false;
             o->address = v.toInt(&okAddress);
             return okAddress && o->address >= 0 && o->address <= 255;
         }},
        {&serial, [](const QString& v, PsuSimOptions* o) { return ParseSerial(v, &o->serial); }},
        {&noAnswer, selector(&PsuSimOptions::noAnswer)},
        {&badChecksum, selector(&PsuSimOptions::badChecksum)},
        {&wrongAddress, selector(&PsuSimOptions::wrongAddress)},
        {&duplicate, selector(&PsuSimOptions::duplicate)},
        {&noise, selector(&PsuSimOptions::noise)},
        {&noAnswerStep, [](const QString& v, PsuSimOptions* o) {
             for (const QString& item : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                 const QStringList parts = item.split(QLatin1Char('x'));
                 bool okStep = false, okTimes = true;
                 const int step = parts[0].toInt(&okStep);
                 const int times = parts.size() > 1 ? parts[1].toInt(&okTimes) : -1;
                 if (!okStep || !okTimes || parts.size() > 2 || step < 1) return false;
                 o->noAnswerSteps[step] = times;
             }
             return true;
         }},
        {&dropEvery, number(&PsuSimOptions::dropEvery)},
        {&noiseBytes, [&error](const QString& v, PsuSimOptions* o) {
             o->noiseBytes = QByteArray::fromHex(v.toLatin1());
             if (o->noiseBytes.isEmpty() || static_cast<std::uint8_t>(o->noiseBytes[0]) != FrameStart) return true;
             error = QStringLiteral("noise must not begin with AA");
             return false;
         }},
        {&split, [](const QString& v, PsuSimOptions* o) {
             o->split.clear();
             for (const QString& s : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                 bool okSize = false;
                 const int n = s.toInt(&okSize);
                 if (!okSize || n < 1) return false;
                 o->split.push_back(n);
             }
             return true;
         }},
        {&gap, number(&PsuSimOptions::gapMs)},
        {&delay, number(&PsuSimOptions::delayMs)},
        {&hangup, number(&PsuSimOptions::hangupAfter)},
        {&atStep, number(&PsuSimOptions::atStep)},
        {&randomFaults, [](const QString& v, PsuSimOptions* o) {
             o->randomSeed = v.toUInt();
             return true;
         }},
        {&hangupStep, number(&PsuSimOptions::hangupStep)},
        {&model, [](const QString& v, PsuSimOptions* o) {
             bool okModel = false;
             o->model = v.toInt(&okModel);
             return okModel && o->model >= 0 && o->model <= 2;
         }},
    };
    for (const auto& [option, apply] : perSupply) {
        if (ForSupplies(parser, *option, &opts, apply, &error)) continue;
        if (error.isEmpty()) error = QStringLiteral("bad --%1").arg(option->names().constFirst());
        return Fail(error);
    }

    MeterSimOptions meterOpt;
    meterOpt.offset = parser.value(meterOffset).toDouble();
    meterOpt.noise = parser.value(meterNoise).toDouble();
    meterOpt.delayMs = parser.value(meterDelay).toInt();
    meterOpt.fluke = parser.isSet(meterFluke);
    meterOpt.wrongDialPoint = parser.value(meterWrongDial).toInt();
    meterOpt.overloadPoint = parser.value(meterOverloadAt).toInt();
    meterOpt.unplugPoint = parser.value(meterUnplugAt).toInt();
    for (const QString& v : parser.values(meterFault)) {
        const QStringList parts = v.split(QLatin1Char('x'));
        bool okTimes = true;
        const int times = parts.size() > 1 ? parts[1].toInt(&okTimes) : -1;
        int* budget = parts[0] == QLatin1String("silent") ? &meterOpt.silent
                      : parts[0] == QLatin1String("garbage") ? &meterOpt.garbage
                      : parts[0] == QLatin1String("overload") ? &meterOpt.overload
                                                              : nullptr;
        if (!budget || !okTimes || parts.size() > 2) return Fail(QStringLiteral("bad --meter-fault"));
        *budget = times;
    }

    std::vector<std::unique_ptr<PsuSim>> sims;
    for (PsuSimOptions& one : opts) sims.push_back(std::make_unique<PsuSim>(std::move(one)));
    if (parser.isSet(device)) {
        if (!sims[0]->attach(parser.value(device), parser.value(baud).toInt(), &error)) return Fail(error);
        PsuSim::Print(QStringLiteral("DEVICE %1").arg(parser.value(device)));
    } else {
        // All the paths first, so that whoever starts the bench finds them together at the top.
        for (std::size_t k = 0; k < sims.size(); ++k) {
            const QString path = sims[k]->openPty(&error);
            if (path.isEmpty()) return Fail(error);
            PsuSim::Print(QStringLiteral("PTY%1 %2").arg(count > 1 ? QString::number(k + 1) : QString(), path));
        }
    }
    const auto printStates = [&sims] {
        for (const auto& sim : sims) sim->printState();
    };
    printStates();

    meterOpt.channels = count;
    MeterSim meter(meterOpt, [&sims](int channel) { return sims[static_cast<std::size_t>(channel - 1)]->output(); });
    if (parser.isSet(meterPty)) {
        const QString path = meter.openPty(&error);
        if (path.isEmpty()) return Fail(error);
        PsuSim::Print(QStringLiteral("METERPTY %1").arg(path));
    }
    if (parser.isSet(meterTcp)) {
        const quint16 port = meter.listenTcp(static_cast<quint16>(parser.value(meterTcp).toUInt()), &error);
        if (port == 0) return Fail(error);
        PsuSim::Print(QStringLiteral("METERTCP %1").arg(port));
    }

    auto finish = [&printStates] {
        printStates();
        PsuSim::Print(QStringLiteral("EXIT"));
        QCoreApplication::quit();
    };
    QSocketNotifier signalNotifier(sigFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        while (::read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGUSR1)
                printStates();
            else
                finish();
        }
    });
    QTimer exitTimer;
    exitTimer.setSingleShot(true);
    QObject::connect(&exitTimer, &QTimer::timeout, finish);
    if (const int ms = parser.value(exitAfter).toInt(); ms > 0) exitTimer.start(ms);

    const int rc = QCoreApplication::exec();
    ::close(sigFd);
    return rc;
}
