#pragma once
// The scripted talk the benchmarks replay: numbered Chinese sentences of 8 to 16 words with their
// English, Japanese and Korean translations, the same text on every run, and the audience
// languages the translator stand-ins answer in.
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace orvanta::bench {

struct Utterance {
    std::string source;
    std::string en, ja, ko;
};

inline const char* kEnWords[] = {"the",     "market",  "growth",  "team",   "quarter",  "plan",    "customer",
                          "product", "launch",  "budget",  "design", "research", "partner", "region",
                          "service", "quality", "results", "we",     "will",     "expect",  "improve",
                          "deliver", "review",  "strong",  "next",   "year"};
inline const char* kZhWords[] = {"市场", "增长", "团队", "季度", "计划", "客户", "产品", "发布", "预算", "设计",
                          "研究", "伙伴", "地区", "服务", "质量", "结果", "我们", "将会", "期待", "改进"};
inline const char* kJaWords[] = {"市場", "成長", "チーム",     "四半期", "計画",     "顧客", "製品", "発売",   "予算",
                          "設計", "研究", "パートナー", "地域",   "サービス", "品質", "結果", "私たち", "改善"};
inline const char* kKoWords[] = {"시장", "성장", "팀",     "분기", "계획",   "고객", "제품", "출시", "예산",
                          "설계", "연구", "파트너", "지역", "서비스", "품질", "결과", "우리", "개선"};

// The audience languages a benchmark's console may show, in the order their windows are added:
// the console's name, the name its chat prompt gives the target ("…翻译为 English。"), the words
// the translator stand-in answers with, how they are joined and numbered and the language's own
// comma and full stop. Twelve of them, of six scripts, Arabic right to left.
struct TalkTarget {
    const char* console;
    const char* prompt;
    std::vector<const char*> words;
    const char* joiner;                // between two words
    const char* numberBefore;          // "Point " + the sentence's number
    const char* numberAfter;           // the number + "番目"
    const char* comma;
    const char* stop;
};
inline const std::vector<TalkTarget>& talkTargets() {
    static const std::vector<TalkTarget> targets = {
        {"英语", "English", {std::begin(kEnWords), std::end(kEnWords)}, " ", "Point ", "", ",", "."},
        {"日语", "Japanese", {std::begin(kJaWords), std::end(kJaWords)}, "", "", "番目", "、", "。"},
        {"韩语", "Korean", {std::begin(kKoWords), std::end(kKoWords)}, " ", "", "번째", ",", "."},
        {"俄语", "Russian",
         {"рынок", "рост", "команда", "квартал", "план", "клиент", "продукт", "запуск", "бюджет", "дизайн",
          "исследование", "партнёр", "регион", "сервис", "качество", "результаты", "мы", "будем", "ожидаем", "улучшим"},
         " ", "Пункт ", "", ",", "."},
        {"德语", "German",
         {"Markt", "Wachstum", "Team", "Quartal", "Plan", "Kunde", "Produkt", "Einführung", "Budget", "Entwurf",
          "Forschung", "Partner", "Region", "Dienst", "Qualität", "Ergebnisse", "wir", "werden", "erwarten", "verbessern"},
         " ", "Punkt ", "", ",", "."},
        {"法语", "French",
         {"marché", "croissance", "équipe", "trimestre", "plan", "client", "produit", "lancement", "budget", "conception",
          "recherche", "partenaire", "région", "service", "qualité", "résultats", "nous", "allons", "attendre", "améliorer"},
         " ", "Point ", "", ",", "."},
        {"西班牙语", "Spanish",
         {"mercado", "crecimiento", "equipo", "trimestre", "plan", "cliente", "producto", "lanzamiento", "presupuesto",
          "diseño", "investigación", "socio", "región", "servicio", "calidad", "resultados", "nosotros", "vamos",
          "esperar", "mejorar"},
         " ", "Punto ", "", ",", "."},
        {"葡萄牙语", "Portuguese",
         {"mercado", "crescimento", "equipe", "trimestre", "plano", "cliente", "produto", "lançamento", "orçamento",
          "projeto", "pesquisa", "parceiro", "região", "serviço", "qualidade", "resultados", "nós", "vamos", "esperar",
          "melhorar"},
         " ", "Ponto ", "", ",", "."},
        {"越南语", "Vietnamese",
         {"thị trường", "tăng trưởng", "đội ngũ", "quý", "kế hoạch", "khách hàng", "sản phẩm", "ra mắt", "ngân sách",
          "thiết kế", "nghiên cứu", "đối tác", "khu vực", "dịch vụ", "chất lượng", "kết quả", "chúng tôi", "sẽ",
          "mong đợi", "cải thiện"},
         " ", "Điểm ", "", ",", "."},
        {"印尼语", "Indonesian",
         {"pasar", "pertumbuhan", "tim", "kuartal", "rencana", "pelanggan", "produk", "peluncuran", "anggaran", "desain",
          "riset", "mitra", "wilayah", "layanan", "kualitas", "hasil", "kami", "akan", "berharap", "meningkatkan"},
         " ", "Poin ", "", ",", "."},
        {"泰语", "Thai",
         {"ตลาด", "การเติบโต", "ทีม", "ไตรมาส", "แผน", "ลูกค้า", "ผลิตภัณฑ์", "การเปิดตัว", "งบประมาณ", "การออกแบบ",
          "การวิจัย", "พันธมิตร", "ภูมิภาค", "บริการ", "คุณภาพ", "ผลลัพธ์", "เรา", "จะ", "คาดหวัง", "ปรับปรุง"},
         "", "ข้อ ", " ", " ", " "},
        {"阿拉伯语", "Arabic",
         {"السوق", "النمو", "الفريق", "الربع", "الخطة", "العميل", "المنتج", "الإطلاق", "الميزانية", "التصميم",
          "البحث", "الشريك", "المنطقة", "الخدمة", "الجودة", "النتائج", "نحن", "سوف", "نتوقع", "نحسن"},
         " ", "النقطة ", "", "،", "."},
    };
    return targets;
}

template <std::size_t N>
inline std::string sentence(std::mt19937& rng, const char* (&words)[N], int count, const char* sep, const char* end) {
    // No word twice in a row: recognition repair folds repeated words into one.
    std::string s;
    std::size_t prev = N;
    for (int i = 0; i < count; ++i) {
        std::size_t w = rng() % N;
        if (w == prev) w = (w + 1) % N;
        prev = w;
        if (i) s += sep;
        s += words[w];
    }
    return s + end;
}

inline std::vector<Utterance> makeTalk(int n) {
    std::mt19937 rng(2024);
    std::vector<Utterance> talk;
    for (int i = 0; i < n; ++i) {
        int len = 8 + static_cast<int>(rng() % 9);
        Utterance u;
        u.source = "第" + std::to_string(i + 1) + "点，" + sentence(rng, kZhWords, len, "", "。");
        u.en = "Point " + std::to_string(i + 1) + ": " + sentence(rng, kEnWords, len, " ", ".");
        u.ja = std::to_string(i + 1) + "番目、" + sentence(rng, kJaWords, len, "の", "。");
        u.ko = std::to_string(i + 1) + "번째 " + sentence(rng, kKoWords, len, " ", ".");
        talk.push_back(std::move(u));
    }
    return talk;
}

}  // namespace orvanta::bench
