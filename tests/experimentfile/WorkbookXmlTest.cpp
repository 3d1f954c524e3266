/*
 * Runs writeImportedExperiment with a fake converter and checks the return value, the main.xml in
 * the config folder and the ZNumberedObjectID register. The converter takes one ImportPage number
 * per section, so the numbers show both the order of the calls and which ids reached the document.
 * The register sits behind static calls and outlives a test, so the tests clear it when they end.
 */
#include "WorkbookTestBase.h"

#include "core/namespaces/ZNumberedObjectID.h"
#include "experimentfile/IExperimentFileImport.h"
#include "support/LogCapture.h"

#include <QDomDocument>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A converter that hands out a numbered id in each section it writes and notes the sections in the
// order it was asked for them; it throws in the section named by throwIn.
class WorkbookXmlFakeImport : public IExperimentFileImport
{
public:
    void WriteHeader(QDomElement& header) override { Write(header, "Header"); }
    void WriteHardware(QDomElement& hardware) override { Write(hardware, "Hardware"); }
    void WriteDataRepository(QDomElement& repository) override { Write(repository, "DataRepository"); }
    void WriteCalculationManager(QDomElement& calculations) override
    {
        Write(calculations, "CalculationManager");
    }
    void WriteExperimentControl(QDomElement& control) override { Write(control, "ExperimentControl"); }
    void WriteWorkbook(QDomElement& workbook) override { Write(workbook, "Workbook"); }

    // Left unset, it equals none of the section names and the conversion runs through.
    std::string throwIn;
    std::vector<std::string> asked;

private:
    // The section is noted before the throw, so the failing one is the last entry of asked. The
    // throw comes before the id is taken: a failure in DataRepository leaves numbers 1 and 2, from
    // Header and Hardware, to be given up again.
    void Write(QDomElement& element, const char* section)
    {
        asked.push_back(section);
        if (throwIn == section) {
            throw std::runtime_error("converter failed");
        }
        element.setAttribute("Page", ZNumberedObjectID::Create("ImportPage").GetNumber());
        element.appendChild(element.ownerDocument().createElement(QStringLiteral("From") + section));
    }
};

QStringList WorkbookXmlChildNames(const QDomElement& element)
{
    QStringList names;
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        names << e.tagName();
    }
    return names;
}

} // namespace

TEST_F(WorkbookTest, ConvertedPackagesAreWrittenWithTheirHeaderAndTheIdsTheConversionTook)
{
    mManager->clearWorkingFolder();
    // Ids of the experiment before the conversion belong to no converted document, and are its own
    // again afterwards: a deleted run's number can still come back.
    ZNumberedObjectID::ClearAll();
    // The first id keeps number 1 in use; the second gets number 2 and releases it, which puts 2
    // on the released list. Both lists have to come back unchanged after the conversion.
    ZNumberedObjectID::Create("Earlier");
    ZNumberedObjectID::Create("Earlier").Release(true);
    WorkbookXmlFakeImport import;
    ASSERT_TRUE(mManager->writeImportedExperiment(import, "/lessons/old package.qmbl"));
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers("Earlier"), QList<int32_t>{1});
    EXPECT_EQ(ZNumberedObjectID::GetReleasedNumbers("Earlier"), QList<int32_t>{2});
    EXPECT_TRUE(ZNumberedObjectID::GetInUseNumbers("ImportPage").isEmpty());

    const std::vector<std::string> sections = {
        "Header", "Hardware", "DataRepository", "CalculationManager", "ExperimentControl", "Workbook"};
    EXPECT_EQ(import.asked, sections);
    QDomDocument document;
    ASSERT_TRUE(document.setContent(Get(Config("main.xml"))));
    const QDomElement root = document.documentElement();
    EXPECT_EQ(root.tagName(), "TavikExperiment");
    // NameFactory stands second, yet it lists numbers taken by sections that come after it, so its
    // content can be complete only once the Workbook section has been written.
    EXPECT_EQ(WorkbookXmlChildNames(root).join(","), "Header,NameFactory,Hardware,DataRepository,"
                                                     "CalculationManager,ExperimentControl,Workbook");
    const QDomElement header = root.firstChildElement("Header");
    EXPECT_EQ(header.attribute("ImportedFileName"), "/lessons/old package.qmbl");
    int page = 0;
    for (const std::string& name : sections) {
        const QDomElement section = root.firstChildElement(QString::fromStdString(name));
        // The page is raised before it is compared: Header expects 1, Workbook 6.
        EXPECT_EQ(section.attribute("Page"), QString::number(++page)) << name;
        EXPECT_FALSE(section.firstChildElement(QString::fromStdString("From" + name)).isNull()) << name;
    }

    // The name factory holds the six numbers handed out meanwhile.
    const QDomElement names = root.firstChildElement("NameFactory");
    // Loading the stored numbers into the live register makes them readable here. Number 1 of
    // Earlier is in use until this call, so the load also has to replace what the register held.
    ZNumberedObjectID::OpenAll(names);
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers("ImportPage"), (QList<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(ZNumberedObjectID::GetInUseNumbers("Earlier").isEmpty());
    ZNumberedObjectID::ClearAll();
}

TEST_F(WorkbookTest, AConverterThatThrowsLeavesTheStoredExperimentXml)
{
    mManager->clearWorkingFolder();
    const QByteArray stored = "<TavikExperiment><ExperimentControl/></TavikExperiment>";
    // The throw comes after no ids, after two and after five, so the clean-up is tried with an
    // untouched register and with a partly filled one.
    for (const char* section : {"Header", "DataRepository", "Workbook"}) {
        Put(Config("main.xml"), stored);
        WorkbookXmlFakeImport import;
        import.throwIn = section;
        LogCapture log;
        EXPECT_FALSE(mManager->writeImportedExperiment(import, "old.qmbl")) << section;
        // No section is asked for after the one that threw.
        EXPECT_EQ(import.asked.back(), section);
        EXPECT_TRUE(log.Contains("Exception importing experiment file"))
            << log.Lines().join("\n").toStdString();
        EXPECT_EQ(Get(Config("main.xml")), stored) << section;
        EXPECT_TRUE(ZNumberedObjectID::GetInUseNumbers("ImportPage").isEmpty()) << section;
    }
    ZNumberedObjectID::ClearAll();
}

TEST_F(WorkbookTest, ConvertedDocumentThatCannotBeWrittenAnswersFalse)
{
    // No config folder: the writer does not make one.
    QDir(QString::fromStdString(mManager->GetWorkbookFolder())).removeRecursively();
    WorkbookXmlFakeImport import;
    LogCapture log;
    EXPECT_FALSE(mManager->writeImportedExperiment(import, "old.qmbl"));
    // The list is searched for a whole line equal to this text, so a changed wording of the
    // message fails here.
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("Could not open main.xml for writing")))
        << log.Lines().join("\n").toStdString();
    EXPECT_FALSE(Exists(Config("main.xml")));
    ZNumberedObjectID::ClearAll();
}
