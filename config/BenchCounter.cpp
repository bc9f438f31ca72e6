#include "BenchCounter.h"

#include "AppError.h"
#include "CalList.h"
#include "ConfigFile.h"

void BenchCounter::Request(const TRunState&, Answer answer)
{
    // Read from the file at every request rather than kept: the file is the one counter every
    // socket takes from, and what it says is what survives a crash.
    QString unreadable;
    const StoredConfig config = ReadConfig(iniPath_, &unreadable);
    if (!unreadable.isEmpty()) {
        answer({0, unreadable, {}});
        return;
    }
    if (!IsWritableSerial(config.unitCounter)) {
        answer({0, QStringLiteral("it stands at %1, which no serial number can be").arg(config.unitCounter), {}});
        return;
    }
    try {
        SaveUnitCounter(NextUnitCounter(config.unitCounter), false, iniPath_);
    } catch (const AppError& e) {
        answer({0, e.message(), {}});
        return;
    }
    answer({static_cast<std::uint32_t>(config.unitCounter), {},
            {QStringLiteral("Serial number %1 from the bench's unit counter").arg(config.unitCounter, 6, 10, QLatin1Char('0'))}});
}
