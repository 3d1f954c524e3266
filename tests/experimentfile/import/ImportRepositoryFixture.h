#pragma once

#include "core/xml/OutsideXml.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sources/ZImmediateCalculation.h"
#include "experimentfile/import/ImportFixedElements.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

// A repository of its own over a fresh staging folder, and an imported "DataRepository" section that
// the test fills with the builders and then has the repository read, as an opened workbook is read.
// The import's process-wide EUIDs are null before and after each test.
class ImportRepositoryTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        ImportHelper::ResetFixedEUIDs();
        // The engine registers this class when it starts; the keeper puts back what was there.
        mKeeper.Keep(DataMeasSourceType::ImmediateCalculation);
        ZImmediateCalculation::RegisterSourceClass();
        RepositoryTest::SetUp();
        mDocument.appendChild(mDocument.createElement(QStringLiteral("TavikExperiment")));
        mSection = mDocument.createElement(QStringLiteral("DataRepository"));
        mDocument.documentElement().appendChild(mSection);
    }
    void TearDown() override
    {
        RepositoryTest::TearDown();
        ImportHelper::ResetFixedEUIDs();
    }

    // The section's text read back and opened by the repository; the import objects must be gone by
    // then, as after a conversion. False when reading or opening failed.
    bool OpenSection()
    {
        QDomDocument read;
        if (!ReadOutsideXml(mDocument.toByteArray(), read)) {
            return false;
        }
        return mRepository->Open(read.documentElement().firstChildElement(QStringLiteral("DataRepository")));
    }

    template <class T> T* Opened(const QUuid& id) const
    {
        return dynamic_cast<T*>(mRepository->GetDataSource(id));
    }

    // Destroyed after TearDown: the repository is gone before the earlier registration is back.
    SourceClassKeeper mKeeper;
    QDomDocument mDocument;
    QDomElement mSection;
};
