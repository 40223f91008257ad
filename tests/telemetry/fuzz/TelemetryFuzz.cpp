// libFuzzer entry points of the telemetry's stored data, one program for both
// (QUILLON_FUZZ_TARGET picks one): a stored log (the keyed archive of one row of the log
// store), taken the way a load and a send take it, and the keyed archives of the models that
// the telemetry keeps in its settings (devices, sessions, user ids). Any bytes are decoded or
// refused, never a crash, and a log that decodes can be converted and written as JSON.
// Every test run replays tests/fixtures/telemetry/fuzz/<target>.

#include "FuzzTargetName.h"

#include "telemetry/analytics/VUAnalytics.h"
#include "telemetry/core/VUAbstractLog.h"
#include "telemetry/core/VUCommonSchemaLog.h"
#include "telemetry/core/VUModel.h"
#include "telemetry/crashes/VUCrashesCoding.h"

#include <cstdint>

namespace {

void telemetryLog(const QByteArray &bytes)
{
    QString error;
    const std::shared_ptr<VUAbstractLog> log = VUKeyedCoding::unarchiveAs<VUAbstractLog>(bytes, &error);
    if (!log)
        return;
    log->addTransmissionTargetToken(QStringLiteral("fuzz-token-1234"));
    if (!log->isValid())
        return;
    (void)log->serializeLogWithPrettyPrinting(false);
    for (const std::shared_ptr<VUCommonSchemaLog> &converted : log->toCommonSchemaLogsWithFlags(0))
        if (converted && converted->isValid())
            (void)converted->serializeLogWithPrettyPrinting(false);
    // What is stored again after a load decodes the same way.
    (void)VUKeyedCoding::unarchive(VUKeyedCoding::archive(*log));
}

void keyedArchive(const QByteArray &bytes)
{
    if (const auto list = VUKeyedCoding::unarchiveList(bytes))
        (void)VUKeyedCoding::archiveList(*list);
    if (const std::shared_ptr<VUModel> model = VUKeyedCoding::unarchive(bytes))
        (void)VUKeyedCoding::archive(*model);
}

using Entry = void (*)(const QByteArray &);

Entry entryPoint()
{
    return fuzzEntryNamed<Entry>({{"telemetry_log", telemetryLog}, {"telemetry_keyed_archive", keyedArchive}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Entry entry = [] {
        useThrowAwayHome();
        // Every log class a stored row may hold, as the services make them decodable.
        VUAnalytics::registerLogClasses();
        VUCrashesCoding::registerClasses();
        return entryPoint();
    }();
    entry(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
