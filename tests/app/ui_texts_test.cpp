// The UI text tables and the language registry: lookups and their
// fallbacks, registration, the start language from the locale, the
// catalogue's "guiLanguage", and the tables' content against the rows the
// texts were translated from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "app/texts/ui_text_tables.h"
#include "controller/machine_catalog.h"
#include "foundation/language_text.h"
#include "tests/controller/controller_fixture.h"

namespace {

using common::CLanguageTable;

std::u16string Text(int id, const char* fallback) { return common::GetLanguageText(id, fallback).GetWideText(); }

// Locale variables: null unsets, "" sets empty.
void SetLocale(const char* all, const char* messages, const char* lang) {
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    const char* values[3] = {all, messages, lang};
    for (int i = 0; i < 3; ++i) {
        if (values[i])
            ::setenv(names[i], values[i], 1);
        else
            ::unsetenv(names[i]);
    }
}

class Texts : public testing::Test {
protected:
    void SetUp() override {
        CLanguageTable::RemoveLanguages();
        SetLocale(nullptr, nullptr, "C");
    }
    void TearDown() override { CLanguageTable::RemoveLanguages(); }
};

TEST_F(Texts, LookupsAndFallbacks) {
    emu::RegisterUiTextTables();
    struct Case {
        int language, id;
        const char* fallback;
        std::u16string expected;
    };
    const Case cases[] = {
        {0, 39, nullptr, u""},
        {1, 39, nullptr, u""},
        {2, 39, nullptr, u""},
        {0, 39, "fb", u"fb"},
        {1, 39, "fb", u"fb"},
        {2, 39, "fb", u"fb"},
        {1, 164, nullptr, u"Incorrect core index specified!"},  // English after Russian
        {1, 164, "", u""},                                       // "" stops the search
        {2, 164, nullptr, u"Incorrect core index specified!"},
        {2, 87, nullptr, u"Select All"},
        {2, 44, nullptr, u"\u041f\u0430 \u0443\u043c\u0430\u045e\u0447\u0430\u043d\u043d\u044e"},  // Па умаўчанню
        {2, 106, nullptr, u"\u0421\u0442\u0430\u043d\u0434\u0430\u0440\u0442\u043d\u0430"},          // Стандартна
        {1, 44, "fb", u"\u041f\u043e \u0443\u043c\u043e\u043b\u0447\u0430\u043d\u0438\u044e"},      // По умолчанию
        {0, 7, "fb", u"Start"},
        {0, 44, nullptr, u"Default"},
        {0, 106, nullptr, u"Default"},
        {0, 12, nullptr, u"Save State\tF11"},
        {0, -1, nullptr, u""},
        {1, -1, "fb", u"fb"},
        {0, 10001, nullptr, u"All Supported Files"},
        {1, 10000, nullptr, u"\u0412\u0441\u0435 \u0444\u0430\u0439\u043b\u044b"},  // Все файлы
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "language " << c.language << " id " << c.id);
        CLanguageTable::SetCurrentLanguage(c.language);
        ASSERT_EQ(CLanguageTable::GetCurrentLanguage(), c.language);
        EXPECT_EQ(Text(c.id, c.fallback), c.expected);
    }
}

TEST_F(Texts, RegistrationAndNames) {
    // The first table initialises the registry: the locale's language is
    // current although its slot is empty, and English answers for it.
    SetLocale(nullptr, nullptr, "ru_RU.UTF-8");
    CLanguageTable::RegisterLanguage(0, new emu::CUiTextTableEnglish);
    EXPECT_EQ(CLanguageTable::GetCurrentLanguage(), 1);
    EXPECT_EQ(Text(7, nullptr), u"Start");
    EXPECT_EQ(CLanguageTable::GetLanguageName(1), nullptr);
    // An empty slot is not made current.
    CLanguageTable::SetCurrentLanguage(0);
    CLanguageTable::SetCurrentLanguage(2);
    EXPECT_EQ(CLanguageTable::GetCurrentLanguage(), 0);
    // A second table at a filled slot, an index out of range and null are
    // ignored.
    const common::SLanguageText other[] = {{7, u"Other"}};
    auto* second = new common::CLanguageTextArray(other, 1);
    CLanguageTable::RegisterLanguage(0, second);
    EXPECT_EQ(Text(7, nullptr), u"Start");
    delete second;
    auto* outside = new emu::CUiTextTableRussian;
    CLanguageTable::RegisterLanguage(3, outside);
    CLanguageTable::RegisterLanguage(-1, outside);
    delete outside;
    CLanguageTable::RegisterLanguage(1, nullptr);
    EXPECT_EQ(CLanguageTable::GetLanguageName(1), nullptr);

    emu::RegisterUiTextTables();
    EXPECT_STREQ(CLanguageTable::GetLanguageName(0), "English");
    EXPECT_STREQ(CLanguageTable::GetLanguageName(1), "Russian");
    EXPECT_STREQ(CLanguageTable::GetLanguageName(2), "Belorussian");
    EXPECT_EQ(CLanguageTable::GetLanguageName(3), nullptr);
    EXPECT_EQ(CLanguageTable::GetLanguageName(-1), nullptr);
    CLanguageTable::SetCurrentLanguage(2);
    EXPECT_EQ(CLanguageTable::GetCurrentLanguage(), 2);
    CLanguageTable::SetCurrentLanguage(3);
    EXPECT_EQ(CLanguageTable::GetCurrentLanguage(), 2);
    // A text fetched before a switch stays as it was.
    const common::CWideString before = common::GetLanguageText(14);
    CLanguageTable::SetCurrentLanguage(0);
    EXPECT_EQ(std::u16string(before.GetWideText()), u"\u0412\u044b\u0445\u0430\u0434");  // Выхад
    EXPECT_EQ(Text(14, nullptr), u"Exit");
}

TEST_F(Texts, SystemDefaultFromTheLocale) {
    struct Case {
        const char *all, *messages, *lang;
        int expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "ru_RU.UTF-8", 1},
        {nullptr, nullptr, "be_BY.UTF-8", 2},
        {nullptr, nullptr, "uk_UA.UTF-8", 0},
        {nullptr, nullptr, "en_US.UTF-8", 0},
        {"be_BY.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", 2},  // LC_ALL first
        {nullptr, "ru_RU.UTF-8", "be_BY.UTF-8", 1},        // then LC_MESSAGES
        {"", "", "be_BY.UTF-8", 2},                        // empty ones skipped
        {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", 0},            // the first non-empty decides
        {nullptr, nullptr, "ru_UA.UTF-8", 1},              // territory ignored
        {nullptr, nullptr, "be_BY@latin", 2},              // modifier ignored
        {nullptr, nullptr, "ru", 1},
        {nullptr, nullptr, "rus_RU.UTF-8", 0},
        {nullptr, nullptr, "POSIX", 0},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
                                        << (c.lang ? c.lang : "-"));
        SetLocale(c.all, c.messages, c.lang);
        EXPECT_EQ(CLanguageTable::GetSystemDefaultLanguage(), c.expected);
    }
}

// A fresh catalogue starts with the system language and saves it; a stored
// language outside 0-2 is read as English and made current.
TEST_F(Texts, CatalogueLanguage) {
    ctltest::CTempFolders folders;
    SetLocale(nullptr, nullptr, "be_BY.UTF-8");
    {
        emu::CMachineCatalog fresh{emu::COutputKinds{}};
        EXPECT_EQ(fresh.guiLanguage, 2);
        ASSERT_TRUE(fresh.SaveOptions());
    }
    SetLocale(nullptr, nullptr, "C");
    emu::RegisterUiTextTables();
    {
        emu::CMachineCatalog later{emu::COutputKinds{}};
        EXPECT_EQ(later.guiLanguage, 0);
        ASSERT_TRUE(later.LoadOptions());
        EXPECT_EQ(later.guiLanguage, 2);
        EXPECT_EQ(CLanguageTable::GetCurrentLanguage(), 2);
    }
    for (int stored : {5, -1}) {
        SCOPED_TRACE(stored);
        {
            emu::CMachineCatalog writer{emu::COutputKinds{}};
            writer.guiLanguage = stored;
            ASSERT_TRUE(writer.SaveOptions());
        }
        CLanguageTable::SetCurrentLanguage(1);
        emu::CMachineCatalog reader{emu::COutputKinds{}};
        ASSERT_TRUE(reader.LoadOptions());
        EXPECT_EQ(reader.guiLanguage, 0);
        EXPECT_EQ(CLanguageTable::GetCurrentLanguage(), 0);
    }
}

TEST_F(Texts, StatusTextHoldsTheSpeedWordAsWritten) {
    emu::RegisterUiTextTables();
    ctltest::Fixture f;
    ASSERT_TRUE(f.Run());
    ASSERT_TRUE(f.controller->PauseEmulation(false));
    f.controller->m_speedPercent = 75;
    const struct {
        int language;
        std::u16string figure;
    } cases[] = {
        {1, u", \u0421\u043a\u043e\u0440\u043e\u0441\u0442\u044c=75)"},  // Скорость
        {2, u", \u0425\u0443\u0442\u043a\u0430\u0441\u0446\u044c=75)"},  // Хуткасць
        {0, u", Speed=75)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        CLanguageTable::SetCurrentLanguage(c.language);
        common::CWideString status;
        f.controller->FormatStatusText(status);
        const std::u16string text = status.GetWideText();
        EXPECT_EQ(text.rfind(u"STUBPC (", 0), 0u);
        ASSERT_GE(text.size(), c.figure.size());
        EXPECT_EQ(text.substr(text.size() - c.figure.size()), c.figure);
    }
    f.controller->StopEmulation();
}

// ---- content

std::u16string FromTable(const CLanguageTable& table, int id, bool* found) {
    common::CWideString text;
    *found = table.GetText(id, text);
    return text.GetWideText();
}

std::u16string AfterTab(const std::u16string& text) {
    const auto tab = text.find(u'\t');
    return tab == std::u16string::npos ? std::u16string(u"(none)") : text.substr(tab);
}

// The ids in use: 0 to 184 but 39, 10000 and 10001.
std::set<int> EnglishIds() {
    std::set<int> ids;
    for (int id = 0; id <= 184; ++id)
        if (id != 39) ids.insert(id);
    ids.insert(10000);
    ids.insert(10001);
    return ids;
}

TEST(TextContent, EveryIdButOneInEachTableAndTheTabsKept) {
    const emu::CUiTextTableEnglish english;
    const emu::CUiTextTableRussian russian;
    const emu::CUiTextTableBelarusian belarusian;
    const std::set<int> ids = EnglishIds();
    ASSERT_EQ(ids.size(), 186u);
    const std::set<int> sameAsEnglish = {87, 88, 89, 135};
    for (int id = -2; id <= 10002; ++id) {
        SCOPED_TRACE(id);
        bool inEnglish = false, inRussian = false, inBelarusian = false;
        const std::u16string en = FromTable(english, id, &inEnglish);
        const std::u16string ru = FromTable(russian, id, &inRussian);
        const std::u16string be = FromTable(belarusian, id, &inBelarusian);
        const bool used = ids.count(id) != 0;
        ASSERT_EQ(inEnglish, used);
        ASSERT_EQ(inRussian, used && id != 164);
        ASSERT_EQ(inBelarusian, used && id != 164);
        if (!used || id == 164) continue;
        for (char16_t c : en) EXPECT_LT(c, 0x80);
        const bool same = sameAsEnglish.count(id) != 0;
        EXPECT_EQ(ru == en, same) << "Russian";
        EXPECT_EQ(be == en, same) << "Belarusian";
        EXPECT_EQ(AfterTab(ru), AfterTab(en));
        EXPECT_EQ(AfterTab(be), AfterTab(en));
        // Letters of the other orthography: и щ ъ are Russian, і ў Belarusian.
        EXPECT_EQ(be.find_first_of(u"\u0438\u0418\u0449\u0429\u044a\u042a"), std::u16string::npos) << "Belarusian";
        EXPECT_EQ(ru.find_first_of(u"\u0456\u0406\u045e\u040e"), std::u16string::npos) << "Russian";
    }
    bool found = false;
    EXPECT_FALSE(FromTable(english, 3, &found).empty());
    EXPECT_FALSE(FromTable(russian, 3, &found).empty());
    EXPECT_FALSE(FromTable(belarusian, 3, &found).empty());
}

TEST(TextContent, GivenRowsByteForByte) {
    const emu::CUiTextTableEnglish english;
    const emu::CUiTextTableRussian russian;
    const emu::CUiTextTableBelarusian belarusian;
    struct Row {
        int id;
        std::u16string en, ru, be;
    };
    const Row rows[] = {
        {0, u"Language", u"Язык (Language)", u"Язык (Language)"},
        {6, u"Emulation", u"Эмуляция", u"Эмуляцыя"},
        {7, u"Start", u"Старт", u"Старт"},
        {8, u"Stop", u"Стоп", u"Стоп"},
        {9, u"Pause", u"Пауза", u"Пауза"},
        {12, u"Save State\tF11", u"Сохранить состояние\tF11", u"Сахраніць стан\tF11"},
        {13, u"Load State\tF12", u"Загрузить состояние\tF12", u"Загрузіць стан\tF12"},
        {14, u"Exit", u"Выход", u"Выхад"},
        {15, u"Computer", u"Компьютер", u"Кампутар"},
        {16, u"Drives", u"Дисководы", u"Дыскаводы"},
        {17, u"Video", u"Видео", u"Відэа"},
        {18, u"Sound", u"Звук", u"Гук"},
        {19, u"Input", u"Управление", u"Кіраванне"},
        {20, u"Debug", u"Отладка", u"Адладка"},
        {21, u"View", u"Вид", u"Выгляд"},
        {22, u"Settings", u"Настройки", u"Настройкі"},
        {23, u"Help", u"Справка", u"Даведка"},
        {44, u"Default", u"По умолчанию", u"Па умаўчанню"},
        {87, u"Select All", u"Select All", u"Select All"},
        {88, u"Clear All", u"Clear All", u"Clear All"},
        {89, u"renderer", u"renderer", u"renderer"},
        {95, u"   [press middle button or \"Win\" key to release mouse]",
         u"   [нажмите среднюю кнопку или клавишу \"Win\" для освобождения мыши]",
         u"   [націсніце сярэднюю кнопку ці клавішу \"Win\" дзеля высвабоджвання мышы]"},
        {106, u"Default", u"Стандартно", u"Стандартна"},
        {133, u"Fullscreen\tAlt+Enter", u"Полный экран\tAlt+Enter", u"Поўный экран\tAlt+Enter"},
        {135, u"Binary File", u"Binary File", u"Binary File"},
        {184, u"Loading state", u"Загрузка состояния", u"Загрузка стану"},
        {10000, u"All Files", u"Все файлы", u"Ўсе файлы"},
        {10001, u"All Supported Files", u"Все поддерживаемые форматы", u"Ўсе падтрымліваемыя фарматы"},
    };
    ASSERT_EQ(std::size(rows), 28u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        bool found = false;
        EXPECT_EQ(FromTable(english, row.id, &found), row.en);
        EXPECT_EQ(FromTable(russian, row.id, &found), row.ru);
        EXPECT_EQ(FromTable(belarusian, row.id, &found), row.be);
    }
    // English rows with inner quotes, blank runs and tabs, as written.
    const struct {
        int id;
        const char16_t* text;
    } english_rows[] = {
        {127, u"Click \"Ctrl+Alt+Del\""},
        {159, u"SeaBIOS 1.6.3  [Built-In: SVGA]  (Default)"},
        {178, u"\"  \" workable, * testable, [] in progress, - unready"},
        {113, u"Click  RUS  (Russian)"},
        {164, u"Incorrect core index specified!"},
        {183, u"(WIP)  Series 3 / 4 Boards"},
    };
    for (const auto& row : english_rows) {
        bool found = false;
        EXPECT_EQ(FromTable(english, row.id, &found), row.text) << row.id;
    }
}

}  // namespace
