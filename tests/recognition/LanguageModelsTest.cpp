// The languages of the recognition request: their models, how their lines are written, and
// the pool that keeps engines of several languages within its bound.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/LanguageTypes.h"
#include "recognition/LanguageModels.h"
#include "recognition/OcrEnginePool.h"

namespace {

TEST(LanguageModels, EveryRequestLanguageHasItsModelsAndNoOtherCode) {
    for (const std::string_view code : kLanguageTypes) {
        const LanguageModels* models = FindLanguageModels(code);
        ASSERT_NE(models, nullptr) << code;
        EXPECT_EQ(models->languageType, code);
    }
    EXPECT_EQ(DefaultLanguageModels().languageType, "CHN_ENG");
    for (const char* code : {"", "chn_eng", "CHN_ENG ", "CHN", "JPN", "DEU"})
        EXPECT_EQ(FindLanguageModels(code), nullptr) << code;
}

TEST(LanguageModels, LinesAreWrittenAsTheLanguageWritesThem) {
    const struct {
        const char* language;
        std::string line;
        std::string written;
    } cases[] = {
        {"CHN_ENG", "内部错误 , 排序 未完成.", "内部错误，排序未完成。"},
        {"JAP", "ファイル が 見つかりません!", "ファイルが見つかりません！"},
        {"KOR", "파일을 찾을 수 없습니다！ （다시）", "파일을 찾을 수 없습니다! (다시)"},
        {"RUS", "Файл не найден： “ошибка”", "Файл не найден: \"ошибка\""},
        {"FRE", "Fichier introuvable ！", "Fichier introuvable !"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteLineAs(*FindLanguageModels(c.language), c.line), c.written) << c.language;
}

TEST(OcrEnginePool, EnginesOfAnotherLanguageMakeRoomWithinTheBound) {
    OcrEnginePool pool(1);
    const LanguageModels& russian = *FindLanguageModels("RUS");
    {
        OcrEnginePool::Lease lease = pool.Acquire(russian);
        EXPECT_EQ(&lease.Engine().Language(), &russian);
        // The one engine is leased: none of another language can be had or made.
        EXPECT_FALSE(pool.TryAcquire().has_value());
    }
    // The idle Russian engine is dropped for one of the default language, which stays.
    {
        OcrEnginePool::Lease lease = pool.Acquire();
        EXPECT_EQ(&lease.Engine().Language(), &DefaultLanguageModels());
    }
    const std::optional<OcrEnginePool::Lease> again = pool.TryAcquire();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(pool.TryAcquire(russian).has_value());
}

} // namespace
