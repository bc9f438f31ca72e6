#include "BenchSettings.h"

#include "IniFile.h"

#include <QRegularExpression>

BenchSettings LoadBenchSettings(const QString& iniPath)
{
    const IniFile ini(iniPath);
    BenchSettings bench;
    QStringList problems;
    const QString sockets = ini.ReadString(QStringLiteral("Bench"), QStringLiteral("Sockets"), QString()).trimmed();
    if (!sockets.isEmpty()) {
        bool ok = false;
        const int n = sockets.toInt(&ok);
        if (ok && n >= 1 && n <= MaxSockets)
            bench.sockets = n;
        else
            problems << QStringLiteral("[Bench] Sockets=%1 is not a number from 1 to %2: one socket is used").arg(sockets).arg(MaxSockets);
    }
    bench.sharedMeter = bench.sockets > 1 && ini.ReadInteger(QStringLiteral("Bench"), QStringLiteral("SharedMeter"), 0) == 1;
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,2})$"), QRegularExpression::CaseInsensitiveOption);
    bench.ports.clear();
    for (int k = 1; k <= bench.sockets; ++k) {
        const QString section = QStringLiteral("Socket%1").arg(k);
        const QString port = ini.ReadString(section, QStringLiteral("Port"), QString()).trimmed();
        const auto m = com.match(port);
        if (!port.isEmpty() && !m.hasMatch())
            problems << QStringLiteral("[%1] Port=%2 is not a COM port: COM%3 is used").arg(section, port).arg(k);
        bench.ports.push_back(m.hasMatch() ? m.captured(1).toInt() : k);
    }
    // Two sockets on one port would each take the other's answers for their own.
    for (std::size_t k = 1; k < bench.ports.size() && bench.sockets > 1; ++k)
        for (std::size_t j = 0; j < k && bench.sockets > 1; ++j)
            if (bench.ports[k] == bench.ports[j]) {
                problems << QStringLiteral("sockets %1 and %2 are both on COM%3: one socket is used").arg(j + 1).arg(k + 1).arg(bench.ports[k]);
                bench.sockets = 1;
                bench.sharedMeter = false;
            }
    bench.ports.resize(static_cast<std::size_t>(bench.sockets));
    bench.problem = problems.join(QStringLiteral("; "));
    return bench;
}
