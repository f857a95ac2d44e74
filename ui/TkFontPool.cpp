/*
 * Hands out shared fonts by key. Key 0 is the base font: the Tahoma family at 11 pixels. Every
 * other key is built from the base once and cached for the rest of the run. The first call needs
 * an application object, and it registers the skin fonts before the base font is taken.
 */
#include "ui/TkFontPool.h"

#include "platform/brackwell/brackwell.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>
#include <memory>
#include <unordered_map>

void registerSkinFonts() {
    static bool done = false;
    if (done)
        return;
    // The flag is set before the work, so only the first call registers anything.
    done = true;
    // Tahoma ships with the Windows compatibility fonts, in a folder fontconfig does not
    // search; without it Tahoma falls back to a much wider face.
    for (const char* path :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

namespace {
struct Pool {
    QFont base;
    std::unordered_map<uint16_t, std::unique_ptr<QFont>> fonts;
    Pool() {
        registerSkinFonts();
        base = QGuiApplication::font();
        base.setFamilies(font_families(QStringLiteral("Tahoma")));
        base.setPixelSize(11);
        base.setStyleStrategy(QFont::PreferAntialias);
        fonts.emplace(0, std::make_unique<QFont>(base));
    }
};
} // namespace

const QFont* TkFontPool::GetFont(uint16_t key) {
    if (QGuiApplication::instance() == nullptr)
        return nullptr; // fonts need the application
    static Pool pool;
    auto it = pool.fonts.find(key);
    if (it != pool.fonts.end())
        return it->second.get();
    const int height = PixelHeight(key);
    // A key without a positive height is not cached, so it gives null on every call.
    if (height <= 0)
        return nullptr;
    auto font = std::make_unique<QFont>(pool.base);
    // Bit 4 of the key makes the font bold, bit 2 underlined and bit 1 italic.
    font->setWeight((key & 4) ? QFont::Bold : QFont::Normal);
    font->setUnderline((key & 2) != 0);
    font->setItalic((key & 1) != 0);
    font->setPixelSize(height);
    const QFont* out = font.get();
    pool.fonts.emplace(key, std::move(font));
    return out;
}
