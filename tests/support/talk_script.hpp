/*
 * Holds the texts of three talks and the means to join a talk into running text. A place in the
 * language table is the key that ties it all together: the translations of a clause lie in the
 * table's order, and talkText takes such a place as its language. Each talk is written with word
 * marks, which talkClause strips, so that a clause's source and its words come from one string and
 * agree. RealtimeTalk and InferenceTalk then speak the sources, and answerFromTalk finds them in a
 * request and answers with their translations. No state is kept between calls; each call builds
 * its talk anew.
 */
#pragma once
// A short talk in Chinese as a recogniser hears it, clause by clause and word by word, with what a
// translator answers for each clause in every language the console offers: real sentences with
// their own spaces and punctuation (French no-break spaces, a German clause dash, Arabic and
// Devanagari marks, Burmese and Khmer sentences), a product name, a price and a download address.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace orvanta::testing {

// The audience languages of the talk, in the console's names, the names a chat prompt gives them
// and how two of their clauses meet in running text.
struct TalkLanguage {
    const char* console;  // "英语"
    // answerFromTalk knows the target language by finding "翻译为 ", this name and "。" in one piece
    // in the system prompt. A name that differs from the prompt's by as little as a bracket
    // therefore ends in a 400 reply.
    const char* prompt;   // "English"
    // Empty for Cantonese and Japanese, one space for the others. talkText and answerFromTalk both
    // put it before each clause after the first, across the ends of sentences too, so a talk
    // translated in one request reads the same as talkText gives it.
    const char* joiner;   // between two clauses
};
// Every target language the console offers besides the speaker's Chinese.
inline constexpr std::array<TalkLanguage, 20> kTalkLanguages{{
    {"粤语", "Chinese (Cantonese)", ""},
    {"英语", "English", " "},
    {"俄语", "Russian", " "},
    {"泰语", "Thai", " "},
    {"韩语", "Korean", " "},
    {"日语", "Japanese", ""},
    {"印尼语", "Indonesian", " "},
    {"越南语", "Vietnamese", " "},
    {"德语", "German", " "},
    {"法语", "French", " "},
    {"阿拉伯语", "Arabic", " "},
    {"马来语", "Malay", " "},
    {"西班牙语", "Spanish", " "},
    {"葡萄牙语", "Portuguese", " "},
    {"意大利语", "Italian", " "},
    {"土耳其语", "Turkish", " "},
    {"印地语", "Hindi", " "},
    {"缅甸语", "Burmese", " "},
    {"柬埔寨语", "Khmer", " "},
    {"菲律宾语", "Filipino", " "},
}};

// The words put together must give the source exactly. In Settling::Words, RealtimeTalk adds up
// the words and takes the unsure rest with source.substr at their length in bytes; words longer
// than the source would make that substr throw.
struct TalkClause {
    // answerFromTalk searches a request for exactly these bytes, so the closing "，" or "。" is part
    // of what has to match.
    std::string source;
    // The size follows the table, so a new language widens this array in every clause. Too many
    // texts in a list do not compile, but too few do and leave the last places as empty strings. A
    // language added in the middle of the table needs its text at the same place in each list.
    std::array<std::string, kTalkLanguages.size()> translations;  // in kTalkLanguages' order
    // The source as a recogniser settles it word by word; empty: one word, the whole clause.
    std::vector<std::string> words;
};
using TalkSentence = std::vector<TalkClause>;

// A clause from its source with its words marked by '|' ("大家|好，").
inline TalkClause talkClause(const std::string& marked, std::array<std::string, kTalkLanguages.size()> translations) {
    // Splits and joins in one pass: each finished word goes into words and onto the end of source.
    // "大家|好，" gives the words "大家" and "好，" and the source "大家好，".
    TalkClause c;
    c.translations = std::move(translations);
    std::string word;
    // Single bytes are enough here although the text is UTF-8: every byte of a multi-byte
    // character has its top bit set, so none of them can equal the ASCII '|' and no character is
    // cut in two. There is no escape for the mark, so a text cannot contain '|' itself.
    for (char ch : marked) {
        if (ch == '|') {
            // Two marks in a row would add an empty word. The source would stay the same, but
            // RealtimeTalk in Settling::Words would send the interim result before it a second
            // time.
            c.words.push_back(word);
            c.source += word;
            word.clear();
        } else {
            word += ch;
        }
    }
    // No mark follows the last word, so it is still held here when the loop ends. For a text
    // without marks, such as "首先，", it is the only word and equals the source. Even an empty text
    // gives one (empty) word, so a clause made here never has an empty list of words.
    c.words.push_back(word);
    c.source += word;
    return c;
}

// Five sentences of two clauses, the first closed by "，" and the second by "。". Some translations
// make sense only as a pair: the German "Heute möchte ich Ihnen" gets its verb from "vorstellen"
// at the end of the next clause, so change both together. No source here is contained in another,
// so a text search finds each one only where it was spoken.
inline std::vector<TalkSentence> talkSentences() {
    return {
        {talkClause("大家|好，",
                    {"大家好,", "Hello everyone,", "Здравствуйте, дорогие гости,", "สวัสดีทุกท่าน", "여러분, 안녕하세요.",
                     "皆様、こんにちは。", "Halo semuanya,", "Xin chào mọi người,", "Hallo zusammen,", "Bonjour à tous,",
                     "مرحباً بالجميع،", "Salam sejahtera semua,", "Hola a todos,", "Olá a todos,", "Salve a tutti,",
                     "Herkese merhaba,", "सभी को नमस्कार,", "အားလုံးပဲ မင်္ဂလာပါ၊", "សួស្តីអ្នកទាំងអស់គ្នា",
                     "Magandang araw sa inyong lahat,"}),
         talkClause("欢迎|来到|今天|的|发布会。",
                    {"歡迎嚟到今日嘅發佈會.", "welcome to today's launch event.",
                     "добро пожаловать на сегодняшнюю презентацию.", "ยินดีต้อนรับสู่งานเปิดตัวในวันนี้",
                     "오늘 발표회에 오신 것을 환영합니다.", "本日の発表会へようこそ。",
                     "selamat datang di acara peluncuran hari ini.", "chào mừng đến với buổi ra mắt hôm nay.",
                     "willkommen zur heutigen Vorstellung.", "bienvenue au lancement d’aujourd’hui\u202F!",
                     "أهلاً بكم في حفل الإطلاق اليوم.", "selamat datang ke majlis pelancaran hari ini.",
                     "¡bienvenidos al lanzamiento de hoy!", "bem-vindos ao lançamento de hoje.",
                     "benvenuti alla presentazione di oggi.", "bugünkü lansmana hoş geldiniz.",
                     "आज के लॉन्च कार्यक्रम में आपका स्वागत है।", "ယနေ့ မိတ်ဆက်ပွဲမှ ကြိုဆိုပါတယ်။",
                     "សូមស្វាគមន៍មកកាន់កម្មវិធីប្រកាសនៅថ្ងៃនេះ។", "maligayang pagdating sa paglulunsad ngayong araw."})},
        {talkClause("今天|我|想|和|大家|分享，",
                    {"今日我想同大家分享,", "Today I would like to share with you", "Сегодня я хочу рассказать вам",
                     "วันนี้ผมอยากจะแบ่งปัน", "오늘은 여러분께", "本日は皆様に、", "Hari ini saya ingin berbagi",
                     "Hôm nay tôi muốn chia sẻ", "Heute möchte ich Ihnen", "Aujourd’hui, je voudrais vous présenter",
                     "أود اليوم أن أشارككم", "Hari ini saya ingin berkongsi", "Hoy quiero compartir con ustedes",
                     "Hoje quero partilhar convosco", "Oggi vorrei condividere con voi", "Bugün sizinle",
                     "आज मैं आपके साथ साझा करना चाहता हूँ", "ယနေ့ ကျွန်တော် မျှဝေချင်တာက", "ថ្ងៃនេះខ្ញុំចង់ចែករំលែក",
                     "Ngayon, nais kong ibahagi"}),
         talkClause("我们|在|推理|优化|方面|的|工作。",
                    {"我哋喺推理優化方面嘅工作.", "our work on inference optimization.",
                     "о нашей работе по оптимизации вывода.", "งานของเราด้านการเพิ่มประสิทธิภาพ Inference",
                     "추론 최적화에 관한 저희의 작업을 소개하겠습니다.", "推論最適化に関する私たちの取り組みをご紹介します。",
                     "pekerjaan kami dalam optimasi Inference.", "công việc của chúng tôi về tối ưu hóa Inference.",
                     "unsere Arbeit an der Inference-Optimierung vorstellen.", "notre travail sur l’optimisation de l’Inference.",
                     "عملنا في تحسين الاستدلال.", "kerja kami dalam pengoptimuman Inference.",
                     "nuestro trabajo en la optimización de Inference.", "o nosso trabalho de otimização de Inference.",
                     "il nostro lavoro sull’ottimizzazione dell’Inference.",
                     "Inference optimizasyonu üzerine çalışmalarımızı paylaşmak istiyorum.",
                     "Inference अनुकूलन पर हमारा काम।", "Inference အကောင်းဆုံးဖြစ်အောင် ကျွန်ုပ်တို့ လုပ်ဆောင်ခဲ့တာပါ။",
                     "ការងាររបស់យើងលើការបង្កើនប្រសិទ្ធភាព Inference។", "ang aming gawain sa pag-optimize ng Inference."})},
        {talkClause("首先，",
                    {"首先,", "First,", "Во-первых,", "ก่อนอื่น", "먼저,", "まず、", "Pertama,", "Trước hết,", "Zunächst",
                     "Tout d’abord,", "أولاً،", "Pertama sekali,", "En primer lugar,", "Em primeiro lugar,",
                     "Innanzitutto,", "Öncelikle,", "सबसे पहले,", "ပထမဦးစွာ၊", "ជាដំបូង", "Una,"}),
         talkClause("请|看|这|张|图。",
                    {"請睇呢張圖.", "please look at this chart.", "посмотрите, пожалуйста, на этот график.",
                     "โปรดดูแผนภาพนี้", "이 그림을 봐 주십시오.", "こちらの図をご覧ください。", "silakan lihat bagan ini.",
                     "xin mời xem biểu đồ này.", "sehen Sie sich bitte diese Grafik an.", "veuillez regarder ce graphique.",
                     "يرجى النظر إلى هذا الرسم.", "sila lihat carta ini.", "miren este gráfico, por favor.",
                     "vejam este gráfico, por favor.", "guardate questo grafico.", "lütfen bu grafiğe bakın.",
                     "कृपया इस चार्ट को देखें।", "ဒီပုံကို ကြည့်ပေးပါ။", "សូមមើលតារាងនេះ។", "pakitingnan ang tsart na ito."})},
        {talkClause("延迟|降低|了|一半，",
                    {"延遲減少咗一半,", "Latency fell by half,", "Задержка снизилась вдвое,", "ความหน่วงลดลงครึ่งหนึ่ง",
                     "지연 시간은 절반으로 줄었고,", "レイテンシは半分になり、", "Latensi turun setengahnya,",
                     "Độ trễ giảm một nửa,", "Die Latenz wurde halbiert –", "La latence a été divisée par deux,",
                     "انخفض زمن الاستجابة إلى النصف،", "Kependaman berkurang separuh,", "La latencia se redujo a la mitad,",
                     "A latência caiu para metade,", "La latenza si è dimezzata,", "Gecikme yarıya indi,",
                     "विलंब आधा हो गया,", "နှောင့်နှေးချိန် တစ်ဝက် လျော့ကျခဲ့ပြီး", "ភាពយឺតយ៉ាវបានថយចុះពាក់កណ្តាល",
                     "Bumaba nang kalahati ang latency,"}),
         talkClause("吞吐量|提高|了|三倍。",
                    {"吞吐量提高咗三倍.", "and throughput tripled.", "а пропускная способность выросла втрое.",
                     "และปริมาณงานเพิ่มขึ้นสามเท่า", "처리량은 세 배로 늘었습니다.", "スループットは三倍になりました。",
                     "dan throughput meningkat tiga kali lipat.", "và thông lượng tăng gấp ba.",
                     "der Durchsatz hat sich verdreifacht.", "et le débit a triplé.", "وتضاعفت الإنتاجية ثلاث مرات.",
                     "dan daya pemprosesan meningkat tiga kali ganda.", "y el rendimiento se triplicó.",
                     "e o débito triplicou.", "e il throughput è triplicato.", "ve verim üç katına çıktı.",
                     "और थ्रूपुट तीन गुना हो गया।", "throughput က သုံးဆ တိုးလာခဲ့ပါတယ်။", "ហើយ throughput កើនឡើងបីដង។",
                     "at tatlong ulit na tumaas ang throughput."})},
        {talkClause("Orvanta| Studio| 3.5| 的|售价|是|1,299|元，",
                    {"而家Orvanta Studio 3.5 嘅售價係1,299蚊,", "Orvanta Studio 3.5 costs 1,299 yuan,",
                     "Orvanta Studio 3.5 стоит 1\u00A0299 юаней,", "Orvanta Studio 3.5 ราคา 1,299 หยวน",
                     "Orvanta Studio 3.5의 가격은 1,299위안이며,", "Orvanta Studio 3.5の価格は1,299元で、",
                     "Orvanta Studio 3.5 dijual seharga 1.299 yuan,", "Orvanta Studio 3.5 có giá 1.299 nhân dân tệ,",
                     "Orvanta Studio 3.5 kostet 1.299 Yuan,", "Orvanta Studio 3.5 coûte 1\u202F299\u00A0yuans,",
                     "سعر Orvanta Studio 3.5 هو 1,299 يوان،", "Orvanta Studio 3.5 berharga 1,299 yuan,",
                     "Orvanta Studio 3.5 cuesta 1299 yuanes,", "O Orvanta Studio 3.5 custa 1299 yuans,",
                     "Orvanta Studio 3.5 costa 1.299 yuan,", "Orvanta Studio 3.5'in fiyatı 1.299 yuan,",
                     "Orvanta Studio 3.5 की कीमत 1,299 युआन है,", "Orvanta Studio 3.5 ရဲ့ ဈေးနှုန်းက ယွမ် 1,299 ဖြစ်ပြီး",
                     "Orvanta Studio 3.5 មានតម្លៃ 1,299 យ័ន", "Ang Orvanta Studio 3.5 ay nagkakahalaga ng 1,299 yuan,"}),
         talkClause("下载|地址|是|download.orvanta.example.com/v2。",
                    {"下載地址係download.orvanta.example.com/v2.", "download it at download.orvanta.example.com/v2.",
                     "скачать можно на download.orvanta.example.com/v2.", "ดาวน์โหลดได้ที่ download.orvanta.example.com/v2",
                     "다운로드 주소는 download.orvanta.example.com/v2입니다.", "ダウンロードはdownload.orvanta.example.com/v2から。",
                     "unduh di download.orvanta.example.com/v2.", "tải về tại download.orvanta.example.com/v2.",
                     "Download unter download.orvanta.example.com/v2.", "téléchargement sur download.orvanta.example.com/v2.",
                     "والتنزيل من download.orvanta.example.com/v2.", "muat turun di download.orvanta.example.com/v2.",
                     "descárguelo en download.orvanta.example.com/v2.", "descarregue em download.orvanta.example.com/v2.",
                     "scaricatelo da download.orvanta.example.com/v2.", "indirme adresi download.orvanta.example.com/v2.",
                     "डाउनलोड पता download.orvanta.example.com/v2 है।",
                     "download.orvanta.example.com/v2 မှာ ဒေါင်းလုဒ်လုပ်နိုင်ပါတယ်။",
                     "ទាញយកនៅ download.orvanta.example.com/v2។", "i-download sa download.orvanta.example.com/v2."})},
    };
}

// A long talk for a fast speaker: n numbered sentences, each a numbered first clause and a second
// clause with the number in a download address, so that every sentence can be told apart on the
// screen and none repeats another (a sentence said again soon after is shown once by design).
inline std::vector<TalkSentence> numberedTalk(std::size_t n) {
    // With n = 0 the talk stays empty, and a RealtimeTalk or InferenceTalk made from it reports
    // spoken() from the start.
    std::vector<TalkSentence> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Counted from one: i = 0 gives "1" here and an address ending in "/v1".
        const std::string k = std::to_string(i + 1);
        const std::string at = "download.orvanta.example.com/v" + k;
        // The number is enclosed by 第 and 点, so "第1点，" does not occur inside "第11点，", and the text
        // search of answerFromTalk cannot take one point for another. The marks make the number a
        // word of its own: "第", "1", "点，".
        TalkClause first = talkClause("第|" + k + "|点，",
                                      {"第" + k + "點,", "Point " + k + ",", "Пункт " + k + ",", "ข้อ " + k,
                                       "제" + k + "점,", "第" + k + "点、", "Poin " + k + ",", "Điểm " + k + ",",
                                       "Punkt " + k + ":", "Point " + k + "\u00A0:", "النقطة " + k + "،",
                                       "Perkara " + k + ",", "Punto " + k + ",", "Ponto " + k + ",", "Punto " + k + ",",
                                       "Madde " + k + ",", "बिंदु " + k + ",", "အချက် " + k + "၊", "ចំណុចទី " + k,
                                       "Punto " + k + ","});
        // The closing "。" does the same for the address: "/v1。" is no part of "/v10。". The marks
        // give eight words, the last being the address with its full stop, so Settling::Words
        // brings the address whole in one result, while Settling::Characters spells it out over
        // many.
        TalkClause second = talkClause("第|" + k + "|版|的|下载|地址|是|" + at + "。",
                                       {"第" + k + "版嘅下載地址係" + at + ".", "version " + k + " is at " + at + ".",
                                        "версия " + k + " доступна на " + at + ".",
                                        "เวอร์ชัน " + k + " ดาวน์โหลดได้ที่ " + at,
                                        "버전 " + k + "의 주소는 " + at + "입니다.", "バージョン" + k + "は" + at + "から。",
                                        "versi " + k + " ada di " + at + ".", "phiên bản " + k + " có tại " + at + ".",
                                        "Version " + k + " gibt es unter " + at + ".",
                                        "la version " + k + " est sur " + at + ".", "الإصدار " + k + " على " + at + ".",
                                        "versi " + k + " boleh didapati di " + at + ".",
                                        "la versión " + k + " está en " + at + ".", "a versão " + k + " está em " + at + ".",
                                        "la versione " + k + " è su " + at + ".",
                                        "sürüm " + k + ", " + at + " adresinde.",
                                        "संस्करण " + k + " " + at + " पर है।",
                                        "ဗားရှင်း " + k + " ကို " + at + " မှာ ရနိုင်ပါတယ်။", "កំណែ " + k + " នៅ " + at + "។",
                                        "ang bersyon " + k + " ay nasa " + at + "."});
        // Both clauses form one sentence, so RealtimeTalk closes them with a single final result,
        // while InferenceTalk finalises each by itself.
        out.push_back({first, second});
    }
    return out;
}

// A talk of short clauses, in six audience languages (English, Russian, Thai, Korean, Japanese,
// Arabic; the others read the English): some of its short sentences are translated, in Korean,
// Japanese and Thai, into words the sentence before already ended with (重要です。 after
// 今日のテーマは重要です。), which the audience sees once, with the sentence before.
inline std::vector<TalkSentence> shortClauseTalk() {
    // One clause in short form. Its texts are filled in by position and not in the order of
    // kTalkLanguages; the loop at the end puts each in its place.
    struct Line {
        const char* source;
        // Two texts swapped in a row still compile and show one language under another's name.
        // None may be left out: it would be null, and a std::string must not be made from a null
        // pointer.
        const char *en, *ru, *th, *ko, *ja, *ar;
    };
    // Each inner list is a sentence, and its order counts: the Korean "중요합니다." repeats an ending
    // only because the sentence just before it closes with that word. The sources overlap too,
    // since "重要。" also ends "非常重要。". There answerFromTalk finds the longer clause at byte 0 and
    // "重要。" at byte 6, takes the earlier one and searches on behind it.
    const std::vector<std::vector<Line>> lines{
        {{"各位|好，", "Hello everyone,", "Всем здравствуйте,", "สวัสดีครับทุกท่าน", "여러분 안녕하세요,",
          "皆さん、こんにちは。", "مرحباً بالجميع،"},
         {"今天|的|主题|很|重要。", "today's topic matters a great deal.", "сегодняшняя тема очень важна.",
          "หัวข้อวันนี้สำคัญมาก", "오늘의 주제는 중요합니다.", "今日のテーマは重要です。", "موضوع اليوم بالغ الأهمية."}},
        {{"非常|重要。", "It really matters.", "Это действительно так.", "สำคัญมาก", "중요합니다.", "重要です。",
          "إنه أمر يهمنا حقاً."}},
        {{"我们|先|看|数据，", "Let us look at the data first,", "Сначала посмотрим на данные,", "มาดูข้อมูลกันก่อน",
          "먼저 데이터를 보고,", "まずデータを見て、", "لننظر أولاً إلى البيانات،"},
         {"再|谈|计划。", "then at the plan.", "потом обсудим план.", "แล้วค่อยคุยเรื่องแผน", "그다음 계획을 봅시다.",
          "それから計画の話をします。", "ثم نتحدث عن الخطة."}},
        {{"数据|很|清楚。", "The data is clear.", "Данные ясны.", "ข้อมูลชัดเจน", "데이터는 분명합니다.",
          "データは明確です。", "البيانات واضحة."}},
        {{"计划|也|很|重要。", "The plan counts too.", "План тоже важен.", "แผนก็สำคัญเช่นกัน", "계획도 중요합니다.",
          "計画も重要です。", "والخطة لها وزنها أيضاً."}},
        {{"重要。", "Truly.", "Правда.", "สำคัญ", "중요합니다.", "重要です。", "حقاً."}},
        {{"下面|请|看|第一|张|图，", "Now please see the first chart,", "Теперь посмотрите на первый график,",
          "ต่อไปเชิญดูแผนภูมิแรก", "이제 첫 번째 차트를 보시죠,", "では最初の図をご覧ください。",
          "والآن انظروا إلى الرسم الأول،"},
         {"它|显示|了|增长。", "it shows the growth.", "он показывает рост.", "ซึ่งแสดงการเติบโต",
          "성장을 보여 줍니다.", "成長を示しています。", "إنه يُظهر النمو."}},
        {{"谢谢|大家。", "Thank you all.", "Спасибо всем.", "ขอบคุณทุกท่าน", "모두 감사합니다.", "皆さん、ありがとうございました。",
          "شكراً لكم جميعاً."}},
    };
    std::vector<TalkSentence> out;
    for (const auto& sentence : lines) {
        TalkSentence s;
        for (const auto& l : sentence) {
            std::array<std::string, kTalkLanguages.size()> t;
            // English goes into all places first and the other languages over it; filled in last,
            // it would wipe them out. Cantonese, at place 0, reads the English too but keeps its
            // empty joiner, so its clauses meet as "Hello everyone,today's topic".
            t.fill(l.en);
            // The numbers are places in kTalkLanguages: 2 Russian, 3 Thai, 4 Korean, 5 Japanese,
            // 10 Arabic. The compiler does not tie them to the table, so a language inserted
            // before one of them means changing them here.
            t[2] = l.ru;
            t[3] = l.th;
            t[4] = l.ko;
            t[5] = l.ja;
            t[10] = l.ar;
            s.push_back(talkClause(l.source, t));
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The whole talk as one language's audience reads it: every clause once, in order.
inline std::string talkText(const std::vector<TalkSentence>& talk, int language) {
    // The language is a place in kTalkLanguages, 0 to 19, or a negative number for the Chinese
    // source. It is not checked, so a larger number would read past the arrays.
    std::string out;
    for (const auto& sentence : talk) {
        for (const auto& clause : sentence) {
            const std::string& piece = language < 0 ? clause.source : clause.translations[language];
            // The source gets no joiner, as its clauses carry their own punctuation. Language 1
            // begins "Hello everyone, welcome to today's launch event. Today I", and language 5
            // "皆様、こんにちは。本日の発表会へようこそ。", with nothing between the clauses.
            if (!out.empty() && language >= 0) out += kTalkLanguages[language].joiner;
            // Repeats are kept: shortClauseTalk in Japanese gives "今日のテーマは重要です。重要です。" here, with
            // both endings.
            out += piece;
        }
    }
    return out;
}

}  // namespace orvanta::testing
