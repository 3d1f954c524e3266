// Imports arbitrary bytes as a block program file into a workspace with a variable and a procedure of
// its own, matching its hardware against a fixed set of connected hardware with a constructor that makes
// what is missing, and a repository that already holds a code output; then answers every variable
// prompt. Whatever the file says, the result is the text the helper keeps, every pairing points at
// hardware that exists, the code output held before keeps its EUID and name, every recreated code
// output is in the repository under its EUID, and each prompt answered removes one collision.
#include "RecordingMasters.h"
#include "coding/BlocklyXMLExportImportHelper.h"
#include "core/strings/Latin1Literal.h"
#include "data/api/IDataSource.h"
#include "data/repository/ZDataRepository.h"
#include "MatchedObjects.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

const QUuid kLevelID(QStringLiteral("{6f3c1d2e-0000-4000-8000-00000000000a}"));

QTemporaryDir& Scratch()
{
    static QTemporaryDir scratch;
    return scratch;
}

void Prepare()
{
    static const bool done = [] {
        qInstallMessageHandler(Quiet);
        static QTemporaryDir staging;
        StageWithMasters(staging);
        return true;
    }();
    (void)done;
}

// A repository holding the code output "Level", as a second computer might.
ZDataRepository& FreshRepository()
{
    ZDataRepository::DestroyInstance();
    ZDataRepository::CreateInstance();
    ZDataRepository& repository = *ZDataRepository::GetInstance();
    ZDataToken token;
    repository.CreateSenseAndControlMeasurement(token, Latin1Literal("Level"), 1, 1, 1, kLevelID);
    return repository;
}

// A sensor-bus interface with a sensor and an output, a cart with an accessory and a wireless Actuon.
void Furnish(MatchWorld& world)
{
    MatchInterface& bus = world.AddInterface(9, 0);
    bus.AddChannels(3, 4, 1);
    bus.AddChannels(4, 1, 20);
    bus.PlugSensor(4101, {1}).AddMeasurement(1);
    bus.AddOutput(14, 20);
    world.AddInterface(1029, 1).mAccessoryDeviceType = 2;
    MatchInterface& actuon = world.AddInterface(1057, 0);
    actuon.AddChannels(3, 2, 0);
    actuon.PlugSensor(2506, {0});
    world.AddFreeSensor(300);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Prepare();
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the kind of import and the view; the rest is the file.
    const uint8_t flags = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const QString path = Scratch().filePath(QStringLiteral("program.kcbx"));
    {
        QFile file(path);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(file.write(bytes) == bytes.size());
    }

    ZDataRepository& repository = FreshRepository();
    MatchWorld world;
    Furnish(world);
    MatchRoot root(world);
    MatchConstructor constructor(world);
    // What it makes has two analog inputs and an output channel.
    constructor.mLayout = [](MatchInterface& made) {
        made.AddChannels(2, 2, 1);
        made.AddChannels(4, 1, 20);
    };

    BlocklyXMLExportImportHelper helper;
    helper.SetHardwareConstructor(&constructor);
    helper.AddNonCreatableType(9);
    helper.Reset();
    helper.CollectWorkspaceNames(QStringLiteral(
        "<xml><variables><variable id=\"W1\">Count</variable></variables>"
        "<block type=\"procedures_defreturn\" id=\"WP\"><field name=\"NAME\">go</field></block></xml>"));
    helper.AddWorkspaceVariables(QStringLiteral("{1:5,2}CountW1"));
    const QRect view = (flags & 2) != 0 ? QRect(0, 0, 400, 300) : QRect();
    const QString result = helper.ImportFile(path, (flags & 1) != 0, view);

    Check(result == helper.GetImportedText());
    Check(bytes.isEmpty() || !result.isEmpty());
    const QSet<const void*> objects = MatchedObjects(world);
    const BlocklyXMLHardwareMapper& mapper = helper.GetMapper();
    CheckMatchedEntries(mapper.GetInterfaceMap(), objects);
    CheckMatchedEntries(mapper.GetSensorMap(), objects);
    CheckMatchedEntries(mapper.GetMeasurementMap(), objects);
    CheckMatchedEntries(mapper.GetOutputMap(), objects);

    ZData::IDataSource* level = repository.GetDataSource(kLevelID);
    Check(level != nullptr && level->GetEUID() == kLevelID && level->GetLongName() == QLatin1String("Level"));
    for (const bool numeric : {false, true}) {
        for (const QUuid& id : helper.GetCodeOutputIds(numeric)) {
            ZData::IDataSource* made = repository.GetDataSource(id);
            Check(made != nullptr && made->GetEUID() == id);
        }
    }

    // Each answer removes its collision; an answer that cannot be carried out ends the prompting.
    QString id;
    QString oldName;
    QString newName;
    bool rename = (flags & 4) != 0;
    while (helper.NextVariablePrompt(id, oldName, newName)) {
        const int before = helper.GetImportNames().mCollidingVariableIds.size();
        if (!helper.ResolveVariablePrompt(rename, id, newName)) {
            break;
        }
        Check(helper.GetImportNames().mCollidingVariableIds.size() == before - 1);
        rename = !rename;
    }
    ZDataRepository::DestroyInstance();
    return 0;
}
