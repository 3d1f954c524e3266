#include "coding/SenseAndControlViewModel.h"

#include "core/settings/ApplicationPaths.h"
#include "core/strings/PathHelpers.h"
#include "core/xml/OutsideXml.h"
#include "files/FileManager.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>

namespace {

const char kPngDataHead[] = "data:image/png;base64,";

// An absent or unreadable integer attribute counts as 0.
int32_t IntAttribute(const QDomElement& element, const QString& name)
{
    bool ok = false;
    const int32_t value = element.attribute(name).toInt(&ok, 10);
    return ok ? value : 0;
}

bool HasInterfaceOfType(int32_t type)
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return false;
    }
    for (const Halyx::IInterface* interface : root->GetInterfaces()) {
        if (interface != nullptr && interface->GetType() == type) {
            return true;
        }
    }
    return false;
}

JsonValue AddInItem(const QDomElement& addIn, const QString& folder)
{
    JsonValue item = JsonValue::object();
    if (addIn.hasAttribute(QStringLiteral("TitleID"))) {
        item["TitleStringID"] = IntAttribute(addIn, QStringLiteral("TitleID"));
    }
    if (addIn.hasAttribute(QStringLiteral("Name"))) {
        item["TitleString"] = addIn.attribute(QStringLiteral("Name")).toStdString();
    }
    if (addIn.hasAttribute(QStringLiteral("DescID"))) {
        item["DescStringID"] = IntAttribute(addIn, QStringLiteral("DescID"));
    }
    if (addIn.hasAttribute(QStringLiteral("Desc"))) {
        item["DescString"] = addIn.attribute(QStringLiteral("Desc")).toStdString();
    }
    item["FileName"] = (folder + addIn.attribute(QStringLiteral("FileName"))).toStdString();
    return item;
}

} // namespace

// The bundle resources the engine started on, where it also reads its strings and datasheets.
QString SenseAndControlViewModel::GetCodeAddInFolder()
{
    return QDir::fromNativeSeparators(GetCommonResourcePath()) + QStringLiteral("/CodeAddIns/");
}

QString SenseAndControlViewModel::GetImagesFolder()
{
    return QString::fromStdString(FileManager::getSupportPath(std::string("system"))) +
           QStringLiteral("/korvo/workbook/EPUB/images/");
}

bool SenseAndControlViewModel::GetCodeAddIns(JsonValue& reply)
{
    const QString folder = GetCodeAddInFolder();
    const std::string catalogue = (folder + QStringLiteral("codeIndex.xml")).toStdString();
    QByteArray bytes;
    if (!FileManager::exists(catalogue) ||
        !FileManager::readCappedFile(catalogue, kMaxCodeIndexBytes, bytes)) {
        return false;
    }
    return ReadCodeAddInCatalogue(bytes, folder, reply);
}

bool SenseAndControlViewModel::ReadCodeAddInCatalogue(const QByteArray& bytes, const QString& folder,
                                                      JsonValue& reply)
{
    QDomDocument document;
    if (!ReadOutsideXml(bytes, document)) {
        return false;
    }
    const QDomElement root = document.documentElement();
    if (!root.firstChildElement(QStringLiteral("CodeAddIns")).isNull()) {
        qDebug() << "I see the Index Element";
    }
    JsonValue categories = JsonValue::array();
    for (QDomElement category = root.firstChildElement(QStringLiteral("Category")); !category.isNull();
         category = category.nextSiblingElement(QStringLiteral("Category"))) {
        if (category.hasAttribute(QStringLiteral("InterfaceReq")) &&
            !HasInterfaceOfType(IntAttribute(category, QStringLiteral("InterfaceReq")))) {
            continue;
        }
        JsonValue items = JsonValue::array();
        for (QDomElement addIn = category.firstChildElement(QStringLiteral("AddIn")); !addIn.isNull();
             addIn = addIn.nextSiblingElement(QStringLiteral("AddIn"))) {
            items.push_back(AddInItem(addIn, folder));
        }
        if (items.empty()) {
            continue;
        }
        JsonValue entry = {{"CategoryIndex", IntAttribute(category, QStringLiteral("Index"))},
                           {"CategoryName", category.attribute(QStringLiteral("Name")).toStdString()}};
        if (category.hasAttribute(QStringLiteral("CategoryID"))) {
            entry["CategoryStringID"] = IntAttribute(category, QStringLiteral("CategoryID"));
        }
        entry["CategoryItems"] = std::move(items);
        categories.push_back(std::move(entry));
    }
    if (categories.empty()) {
        return false;
    }
    if (!reply.is_object()) {
        reply = JsonValue::object();
    }
    reply["CodeAddIns"] = std::move(categories);
    return true;
}

void SenseAndControlViewModel::GetImages(JsonValue& reply)
{
    const QString folder = GetImagesFolder();
    JsonValue images = JsonValue::array();
    for (const QString& name : mImageFiles) {
        // Names were checked when they came in; one that is not plain is still never read.
        const std::string data = IsPlainFileName(name)
                                     ? FileManager::readImageDataBase64((folder + name).toStdString())
                                     : std::string(kPngDataHead);
        images.push_back({{"fileName", name.toStdString()}, {"imageData", data}});
    }
    if (!reply.is_object()) {
        reply = JsonValue::object();
    }
    reply["images"] = std::move(images);
}

void SenseAndControlViewModel::GetSprites(JsonValue& reply)
{
    const auto list = [](const std::vector<Sprite>& sprites) {
        JsonValue entries = JsonValue::array();
        for (const Sprite& sprite : sprites) {
            entries.push_back({{"name", sprite.first.toStdString()}, {"id", sprite.second}});
        }
        return entries;
    };
    if (!reply.is_object()) {
        reply = JsonValue::object();
    }
    reply["groupSprites"] = list(mGroupSprites);
    reply["sprites"] = list(mSprites);
}
