// Fixture pages of each forum engine and version, the URL each is read at,
// and what a reader must get from it: shared by the parse test and the
// forum-render test.
#pragma once

#include <string>
#include <vector>

#include "FixtureForum.h"
#include "platform/TextFile.h"

namespace sites {

inline const std::string kSites = std::string(QUELLIN_TEST_DATA_DIR) + "/forum/sites/";
inline const std::string kPages = kSites + "pages/";

// A second and a third set of pages, written apart from the patterns, are
// kept under "pages2/" and "pages3/" byte for byte as their servers send them
// (GBK pages as GBK, ISO-8859-1 pages as Latin-1, CRLF line ends kept); so is
// the fourth, "pages4/", small pages of the markup real forums send
// (Windows-1251 pages as Windows-1251).
inline bool AsSent(const std::string& file) {
  return file.rfind("pages2/", 0) == 0 || file.rfind("pages3/", 0) == 0 || file.rfind("pages4/", 0) == 0;
}

// The page's bytes as they are stored.
inline std::string StoredPage(const std::string& file) {
  return (AsSent(file) ? platform::ReadFileBytes(kSites + file) : platform::ReadTextFile(kPages + file)).value_or("");
}

// The page's bytes as its server sends them: a page of the first set is kept
// in UTF-8 and sent as GBK when its head names GBK.
inline std::string ServedPage(const std::string& file) {
  const std::string bytes = StoredPage(file);
  const bool gbk = !AsSent(file) && bytes.find("charset=gbk") != std::string::npos;
  return gbk ? fixture::FixtureForum::ToGbk(bytes) : bytes;
}

struct Reply {
  std::string author;
  std::string date;
  bool relative = false;  // the page writes "Today" or "Yesterday": the date depends on the clock
};

struct TopicCase {
  std::string file;
  std::string url;
  std::string title;
  int currentPage;
  int pageCount;  // from the last page link; -1 where the page has no page bar
  std::vector<Reply> replies;
  std::string firstText;  // a piece of the first reply's text
};

struct Row {
  std::string title;
  std::string author;
  int replies;
  int views;
};

struct BoardCase {
  std::string file;
  std::string url;
  std::string title;
  int currentPage;
  std::string nextPage;
  std::vector<Row> rows;
  std::string firstRowUrl;
};

inline const TopicCase kTopics[] = {
    {"discuz6-viewthread.html", "http://bbs.example.cn/viewthread.php?tid=1234&extra=page%3D1&page=2", "周末去哪里爬山",
     2, 12,
     {{"山野", "2024-03-05 21:07:00"}, {"游客", "2024-03-06 08:15:00"}, {"背包客", "2024-03-07 12:30:00"}},
     "推荐去百望山"},
    {"discuz7-thread.html", "http://bbs.example.cn/thread-2345-2-1.html", "旧相机修理心得", 2, 4,
     {{"快门声", "2024-03-05 21:07:00"}, {"游客", "2024-03-06 07:02:00"}, {"老镜头", "2024-03-08 09:30:00"}},
     "用吹气球吹一吹"},
    {"discuz7-thread.html", "http://bbs.example.cn/viewthread.php?tid=2345&page=2", "旧相机修理心得", 2, 4,
     {{"快门声", "2024-03-05 21:07:00"}, {"游客", "2024-03-06 07:02:00"}, {"老镜头", "2024-03-08 09:30:00"}},
     "快门帘幕卡住"},
    {"discuzx25-viewthread.html", "http://bbs.example.cn/forum.php?mod=viewthread&tid=3456&extra=page%3D1&page=2",
     "家常红烧肉的做法", 2, 15,
     {{"大厨老李", "2024-03-05 21:07:33"}, {"游客", "2024-03-06 12:01:00"}, {"烟火气", "2024-03-07 08:05:00"}},
     "冒小泡就下肉"},
    {"discuzx35-thread.html", "https://www.example.cn/thread-4567-3-1.html", "跑步膝盖疼怎么办", 3, 8,
     {{"马拉松爱好者", "2024-03-05 21:07:33"}, {"康复师小周", "2024-03-06 10:20:00"}}, "冰敷"},
    {"phpbb2-viewtopic.html", "http://cycling.example.org/viewtopic.php?t=42&start=15", "Tuning a 1970s road bike", 2,
     3, {{"gearhead", "2024-03-05 21:07:00"}, {"visitor_tom", "2024-03-06 08:15:00"}},
     "Check the freewheel first"},
    {"phpbb30-prosilver-viewtopic.html", "http://cars.example.org/viewtopic.php?f=2&t=5&start=10",
     "Winter tyres for a small car", 2, 4,
     {{"carla", "2024-03-05 21:07:00"}, {"roadguest", "2024-03-06 08:15:00"}, {"modmike", "2024-03-07 12:30:00"}},
     "get proper winter ones"},
    {"phpbb30-subsilver2-viewtopic.html", "http://pond.example.org/viewtopic.php?f=4&t=77&start=10",
     "Green water every spring", 2, 3, {{"lilypad", "2024-03-05 21:07:00"}, {"frogman", "2024-03-06 06:45:00"}},
     "Barley straw works"},
    {"phpbb33-viewtopic.html", "https://bake.example.org/forum/viewtopic.php?t=88&start=20",
     "Sourdough starter smells like acetone", 3, 10,
     {{"crumb", "2024-03-05 21:07:00"}, {"weekend_baker", "2024-03-06 08:15:00"}, {"loafer", "2024-03-07 12:30:00"}},
     "Feed it twice a day"},
    {"vb38-showthread.html", "http://audio.example.com/showthread.php?t=555&page=2", "Best budget headphones?", 2, 5,
     {{"bassline", "2024-03-05 21:07:00"}, {"drive_by_dan", "2024-03-07 11:15:00", true}}, "closed-back ones"},
    {"vb4-showthread.html", "http://fish.example.com/forums/showthread.php?t=909&page=2", "Aquarium lights on a timer?",
     2, 7, {{"reefkeeper", "2024-03-05 21:07:00"}, {"tankguest", "2024-03-08 08:05:00", true}}, "algae loves more"},
    {"mybb18-showthread.html", "https://trail.example.net/showthread.php?tid=77&page=2",
     "Best hiking boots for wide feet", 2, 6,
     {{"trailmix", "2024-03-05 21:07:00"}, {"trailguest", "2024-03-07 08:15:00"}}, "Try the wide versions"},
    {"xf1-thread.html", "https://wood.example.com/threads/sharpening-a-chisel.321/page-2", "Sharpening a chisel", 2, 6,
     {{"plane_jane", "2024-03-05 21:07:00"}, {"shavings", "2024-03-08 08:05:00"}}, "Scary sharp"},
    {"xf2-thread.html", "https://wood.example.com/threads/sharpening-a-chisel.321/page-2", "Sharpening a chisel", 2, 6,
     {{"plane_jane", "2024-03-05 21:07:00"}, {"shavings", "2024-03-08 08:05:00"}}, "Scary sharp"},
    // A title slug that spells another engine's key does not lead to the wrong site.
    {"xf2-thread.html", "https://wood.example.com/threads/thread-forum-sharpening.321/page-2", "Sharpening a chisel",
     2, 6, {{"plane_jane", "2024-03-05 21:07:00"}, {"shavings", "2024-03-08 08:05:00"}}, "Scary sharp"},
    {"smf2-topic.html", "https://garden.example.com/index.php?topic=123.15", "Compost smells bad", 2, 6,
     {{"greenthumb", "2024-03-05 21:07:00"}, {"rosie", "2024-03-08 08:05:00", true}}, "Add more browns"},
    {"smf21-topic.html", "https://garden.example.com/index.php?topic=140.15", "Rain barrel overflow", 2, 5,
     {{"greenthumb", "2024-03-05 21:07:00"}, {"rosie", "2024-03-06 07:30:00"}}, "Fit a diverter"},
    {"ips4-topic.html", "https://club.example.com/topic/123-compost-smells-bad/page/2/", "Compost smells bad", 2, 5,
     {{"greenthumb", "2024-03-05 21:07:00"}, {"rosie", "2024-03-08 08:05:00"}}, "Add more browns"},
    {"ips4-topic.html", "https://club.example.com/forum/topic/123-forum-thread-compost/page/2/", "Compost smells bad", 2,
     5, {{"greenthumb", "2024-03-05 21:07:00"}, {"rosie", "2024-03-08 08:05:00"}}, "Add more browns"},
    // The second set, written apart from the patterns.
    {"pages2/discuz6-viewthread.html", "http://bbs.example.cn/viewthread.php?tid=501&extra=page%3D1&page=2",
     "自行车换链条要注意什么", 2, 3,
     {{"链条哥", "2024-03-05 21:07:00"}, {"游客", "2024-03-06 08:15:00"}, {"老车手", "2024-03-07 12:30:00"}},
     "先量链条伸长"},
    // The anonymous post has no profile link; the banned author's post is no reply.
    {"pages2/discuz7-viewthread.html", "http://bbs.example.cn/viewthread.php?tid=601&extra=page%3D1",
     "老胶片扫描用什么设置", 1, 4,
     {{"银盐控", "2024-03-05 21:07:00"}, {"匿名", "2024-03-06 07:02:00"}, {"暗房老张", "2024-03-08 09:30:00"}},
     "家里翻出一箱老底片"},
    // Later pages have no first post and so no title block: the title comes from the head.
    {"pages2/discuz7-viewthread-2.html", "http://bbs.example.cn/viewthread.php?tid=601&extra=page%3D1&page=2",
     "老胶片扫描用什么设置", 2, 4, {{"匿名", "2024-03-06 07:02:00"}, {"暗房老张", "2024-03-08 09:30:00"}}, "2400dpi"},
    // A guest's masked address, a post hidden by a moderator and relative dates with the full time in a title.
    {"pages2/discuzx25-viewthread.html", "http://bbs.example.cn/forum.php?mod=viewthread&tid=701&extra=page%3D1&page=2",
     "砂锅炖汤总是糊底", 2, 11,
     {{"烟火气", "2024-02-28 21:07:00"}, {"游客", "2024-03-06 12:01:00"}, {"大厨老李", "2024-03-08 11:30:00"}},
     "锅底先抹一层油"},
    {"pages2/discuzx35-thread.html", "https://www.example.cn/thread-801-1-1.html", "跑步后膝盖外侧疼", 1, 8,
     {{"马拉松爱好者", "2024-03-05 21:07:33"}, {"康复师小周", "2024-03-07 10:20:05"}, {"游客", "2024-03-08 11:42:10"}},
     "五公里左右"},
    {"pages2/phpbb2-viewtopic.html", "http://fish.example.org/viewtopic.php?t=58&start=15",
     "Dry flies that float all day", 2, 4,
     {{"mayfly", "2024-03-05 21:07:00"}, {"hiker_bob", "2024-03-06 08:15:00"}, {"caddis", "2024-03-07 12:30:00"}},
     "Treat them with floatant"},
    {"pages2/phpbb30-prosilver-viewtopic.html", "http://radio.example.org/viewtopic.php?f=6&t=31&start=10",
     "Regenerative receiver howls", 2, 3,
     {{"valvehead", "2024-03-05 21:07:00"}, {"radio_guest", "2024-03-06 08:15:00"}, {"sparky", "2024-03-07 12:30:00"}},
     "Back off the reaction"},
    {"pages2/phpbb30-subsilver2-viewtopic.html", "http://bees.example.org/viewtopic.php?f=3&t=19&start=10",
     "Catching a swarm in a tall tree", 2, 5,
     {{"drone", "2024-03-05 21:07:00"}, {"hive_guest", "2024-03-06 08:15:00"}, {"queenbee", "2024-03-07 12:30:00"}},
     "bucket on a pole"},
    {"pages2/phpbb31-viewtopic.html", "https://clocks.example.org/forum/viewtopic.php?f=4&t=12&start=10",
     "Pendulum keeps stopping", 2, 4,
     {{"escapement", "2024-03-05 21:07:00"}, {"clock_guest", "2024-03-06 08:15:00"}, {"tocktick", "2024-03-07 12:30:00"}},
     "Put it back in beat"},
    {"pages2/vb38-showthread.html", "http://hifi.example.com/showthread.php?t=612&page=2", "Recapping an old amp", 2, 4,
     {{"tubeamp", "2024-03-05 21:07:00"}, {"solder_sid", "2024-03-07 11:15:00", true}, {"ohm_my", "2024-03-07 12:30:00"}},
     "Recap the power supply"},
    {"pages2/vb4-showthread.html", "http://pond.example.com/forums/showthread.php?t=433&page=2", "Koi hiding all day", 2,
     5, {{"pondlife", "2024-03-05 21:07:00"}, {"netguest", "2024-03-06 08:15:00"}, {"shubunkin", "2024-03-08 08:05:00", true}},
     "A heron visit"},
    {"pages2/mybb18-showthread.html", "https://hike.example.net/showthread.php?tid=91&page=2",
     "Trekking poles: worth it?", 2, 5,
     {{"switchback", "2024-03-05 21:07:00"}, {"trail_guest", "2024-03-07 08:15:00"}, {"blister", "2024-03-08 11:00:00"}},
     "on the way down"},
    // Dates within the week are weekday names with the time in data attributes.
    {"pages2/xf1-thread.html", "https://metal.example.com/community/threads/mig-wire-keeps-bird-nesting.214/page-2",
     "MIG wire keeps bird-nesting", 2, 4,
     {{"tig_tom", "2024-02-28 21:07:00"}, {"spatter", "2024-03-06 08:15:00"}, {"slag_sam", "2024-03-08 08:05:00"}},
     "Loosen the drive roll"},
    // A deleted post's placeholder is not a reply.
    {"pages2/xf2-thread.html", "https://forge.example.org/threads/quench-oil-choices.214/page-2", "Quench oil choices", 2, 4,
     {{"anvil_ann", "2024-02-28 21:07:00"}, {"forge_guest", "2024-03-05 21:07:00"}, {"quench_queen", "2024-03-08 08:05:00"}},
     "Canola warmed"},
    {"pages2/smf2-topic.html", "https://allotment.example.com/forum/index.php?topic=77.15", "Slugs ate every seedling", 2,
     4,
     {{"muckspreader", "2024-03-05 21:07:00"}, {"veg_guest", "2024-03-06 08:15:00"}, {"beanpole", "2024-03-08 08:05:00", true}},
     "Copper tape"},
    // Each author and date is written twice, once for phones only.
    {"pages2/ips4-topic.html", "https://seedbank.example.com/topic/44-saving-tomato-seeds/page/2/", "Saving tomato seeds", 2,
     4, {{"compost_kate", "2024-03-05 21:07:00"}, {"seed_guest", "2024-03-06 08:15:00"}, {"heirloom", "2024-03-08 08:05:00"}},
     "Ferment the pulp"},
    // Third set: other versions and the shapes real pages take (GBK X3.2 with
    // relative dates and an anonymous post; a one-post X3.4 topic with a poll
    // and no page bar; phpBB 3.3 page 1 with a poll and a page bar with a gap;
    // a one-post subsilver2 topic; the short last page of a Latin-1 vBulletin
    // 4 topic; XenForo 2.2 with weekday dates; MyBB's classic postbit; SMF 2.0
    // with CRLF line ends; an Invision 4.5 page sent as one long line).
    {"pages3/discuzx32-viewthread-gbk.html",
     "http://bbs.example.cn/forum.php?mod=viewthread&tid=9101&extra=page%3D1&page=2",
     "老房子翻新水电怎么走",
     2,
     23,
     {{"电工老周", "2024-03-05 21:07:00"},
      {"匿名", "2024-03-06 23:41:00"},
      {"青砖黛瓦", "2024-03-08 10:15:00"}},
     "强弱电一定要分管"},
    // Discuz! 7.2 page 1: the poll's form sits inside the first post.
    {"pages3/discuz72-viewthread-poll-gbk.html", "http://bbs.example.cn/viewthread.php?tid=2345&extra=page%3D1",
     "第一次上雪山选哪座", 1, 4,
     {{"雪山飞狐", "2024-03-05 21:07:00"}, {"游客", "2024-03-06 08:15:00"}, {"冰爪&amp;冰镐", "2024-03-07 12:30:00"}},
     "大峰还是二峰"},
    {"pages3/discuzx34-thread-single-utf8.html",
     "https://home.example.cn/thread-9300-1-1.html",
     "客厅铺木地板还是瓷砖",
     1,
     -1,
     {{"春日·Lín", "2024-03-07 21:30:00"}},
     "家里有老人和一只猫"},
    {"pages3/phpbb33-viewtopic-poll.html",
     "https://clay.example.org/viewtopic.php?t=312",
     "Which glaze for a wood-fired kiln?",
     1,
     12,
     {{"Zoë Ångström", "2024-03-05 21:07:00"},
      {"O'Brien", "2024-03-06 08:15:00"},
      {"kilnwatcher", "2024-03-07 12:30:00"}},
     "survives the ash"},
    {"pages3/phpbb30-subsilver2-single.html",
     "http://mower.example.org/viewtopic.php?f=3&t=55",
     "Winter storage of a two-stroke mower",
     1,
     -1,
     {{"Nils Østergaard", "2024-03-05 21:07:00"}},
     "spoon of oil"},
    {"pages3/vb4-showthread-lastpage-latin1.html",
     "http://wood.example.com/forums/showthread.php?t=4321&page=7",
     "Sourcing reclaimed oak",
     7,
     7,
     {{"Renée", "2024-03-05 21:07:00"},
      {"Jack's Shed", "2024-03-07 23:15:00", true},
      {"woodguest", "2024-03-08 08:40:00", true}},
     "metal detector pass"},
    {"pages3/xf22-thread-page5.html",
     "https://candles.example.net/threads/beeswax-candles-tunnelling.1203/page-5",
     "Beeswax candles tunnelling",
     5,
     9,
     {{"Þórunn", "2024-03-05 21:07:00"}, {"O'Neill", "2024-03-06 15:12:00"}, {"Mei", "2024-03-07 23:15:00"}},
     "melt pool never reaches"},
    // XenForo 1.5: weekday dates in <abbr>, an older one in <span>, a page
    // bar whose middle pages scroll inside their own spans.
    {"pages3/xf15-thread-page3.html", "https://plane.example.net/threads/hand-plane-restoration.310/page-3",
     "Hand plane restoration", 3, 7,
     {{"Grete Ø.", "2024-03-05 21:07:00"}, {"D'Arcy", "2024-03-06 15:12:00"}, {"planeguest", "2024-03-01 08:00:00"}},
     "float glass"},
    {"pages3/mybb18-showthread-classic.html",
     "https://mybb.example.org/showthread.php?tid=388&page=2",
     "Carburettor ice on cold mornings",
     2,
     5,
     {{"Mac's Garage", "2024-03-05 21:07:00"},
      {"Élodie", "2024-03-07 23:15:00", true},
      {"fieldhand", "2024-03-08 10:00:00"}},
     "carb heater gasket"},
    {"pages3/smf20-topic-crlf.html",
     "https://brass.example.org/index.php?topic=400.0",
     "Brass band tuning slides",
     1,
     9,
     {{"tubaTom", "2024-03-05 21:07:00"},
      {"Siân", "2024-03-06 08:15:00"},
      {"cornet_guest", "2024-03-08 09:15:00", true}},
     "lanolin"},
    // SMF 2.1 writes the page into its title ("... - Page 2").
    {"pages3/smf21-topic-page2.html", "https://brass.example.org/index.php?topic=400.15", "Brass band tuning slides", 2, 9,
     {{"tubaTom", "2024-03-05 21:07:00"}, {"euph_guest", "2024-03-07 23:15:00", true}}, "dent ball"},
    {"pages3/ips45-topic-oneline.html",
     "https://kayak.example.com/topic/900-kayak-roll-practice-in-cold-water/page/3/",
     "Kayak roll practice in cold water",
     3,
     6,
     {{"Nadia", "2024-03-05 21:07:00"},
      {"Kwame &amp; Sons", "2024-03-06 08:15:00"},
      {"Ola", "2024-03-07 12:30:00"}},
     "nose clip"},
    // Fourth set: the markup forums send rather than the templates' own:
    // attributes in another order and with more in them, labels and dates in
    // the forum's language, relative dates, a moment in another time zone in
    // the markup, names only in data-author, a first post above the reply
    // container, and URL forms that several engines share.
    {"pages4/phpbb32-it-viewtopic.html", "https://pinguini.example.it/viewtopic.php?f=7&t=801",
     "Manutenzione del server", 1, -1,
     {{"Gianni", "2020-01-21 14:24:00"}, {"ospite_luca", "2020-01-23 09:05:00"}, {"Chiara B.", "2020-01-23 11:10:00"}},
     "fermo domenica"},
    {"pages4/vb38-ru-showthread-cp1251.html", "http://moto.example.ru/showthread.php?t=4410&page=2",
     "Ремонт карбюратора К-126", 2, 3,
     {{"Дед_Мазай", "2020-01-21 14:24:00"}, {"Гость_Виктор", "2024-03-07 23:15:00", true}}, "продуй жиклёры"},
    // vBulletin 4 with rewritten URLs under "/threads/", which XenForo's URLs hold too.
    {"pages4/vb42-ru-threads-rewrite.html", "https://moto.example.ru/threads/512-zimnee-hranenie-akkumulyatora",
     "Зимнее хранение аккумулятора", 1, -1,
     {{"Байкер_СПб", "2020-01-21 14:24:00"}, {"Гость_Олег", "2024-03-07 23:15:00", true}}, "Снимать на зиму"},
    {"pages4/vb3-custom-showthread-threadid.html", "https://garage.example.com/showthread.php?threadid=77015&pagenumber=3",
     "Restoring a 1970s moped", 3, 8, {{"Kickstart Kate", "2024-03-05 21:07:00"}, {"Greasy Pete", "2024-03-06 09:15:00"}},
     "Gap them at 0.4"},
    // Its last page: no link to a later page, the count is the page itself.
    {"pages4/vb3-custom-showthread-lastpage.html", "https://garage.example.com/showthread.php?threadid=77015&pagenumber=8",
     "Restoring a 1970s moped", 8, 8, {{"Greasy Pete", "2024-03-07 18:40:00"}}, "no smoke at all"},
    {"pages4/smf20-hu-topic.html", "https://auto.example.hu/index.php/topic,312.25.html", "Téli gumi kisautóra", 2, 3,
     {{"Kovács Béla", "2011-07-31 18:42:46"}, {"Vendég_Anna", "2024-03-08 08:05:00", true}}, "Négyévszakos"},
    {"pages4/xf1-theme-data-author.html", "https://werkstatt.example.de/threads/vergaser-reinigen.88/",
     "Vergaser reinigen", 1, 2, {{"Jürgen K.", "2020-01-21 14:24:00"}, {"Gast_Tom", "2024-03-06 09:55:00"}},
     "Ultraschallbad"},
    {"pages4/xf22-question-thread.html", "https://moto.example.fr/threads/quelle-huile-pour-une-125.905/",
     "Quelle huile pour une 125 ?", 1, -1, {{"Élodie", "2024-03-05 21:07:00"}, {"Garage Lefèvre", "2024-03-06 08:15:00"}},
     "Synthétique ou"},
    // Discuz! installed under "/forums/": XenForo's key, and vBulletin's.
    {"pages4/discuzx34-authi-relative.html", "https://garden.example.cn/forums/thread-9-1-1.html", "阳台种番茄要多大的盆", 1,
     2, {{"番茄小王子", "2024-03-02 21:07:33"}, {"老园丁", "2024-03-08 09:00:00", true}}, "想在阳台种两棵番茄"},
    // vBulletin 5 under "/forum/", Invision's key.
    {"pages4/vb5-topic.html", "https://bench.example.com/forum/tools/soldering/1207-soldering-iron-tip-keeps-oxidising/page2",
     "Soldering iron tip keeps oxidising", 2, 3,
     {{"flux_fiona", "2024-03-05 21:07:00"}, {"guest_gus", "2024-03-06 08:15:00"}}, "Tin the tip"},
    {"pages4/discourse-topic.html", "https://crumb.example.org/t/sourdough-starter-went-flat-after-a-week/4412?page=2",
     "Sourdough starter went flat after a week", 1, -1,
     {{"levain_lou", "2024-03-05 21:07:00"}, {"rye_ryan", "2024-03-06 08:15:00"}}, "That is hunger"},
    // vBulletin 4's "showthread.php?N-title" and MyBB's "thread-N-page-P.html" (also Discuz!'s key).
    {"vb4-showthread.html", "http://fish.example.com/forums/showthread.php?909-Aquarium-lights-on-a-timer/page2",
     "Aquarium lights on a timer?", 2, 7,
     {{"reefkeeper", "2024-03-05 21:07:00"}, {"tankguest", "2024-03-08 08:05:00", true}}, "algae loves more"},
    {"mybb18-showthread.html", "https://trail.example.net/thread-77-page-2.html", "Best hiking boots for wide feet", 2, 6,
     {{"trailmix", "2024-03-05 21:07:00"}, {"trailguest", "2024-03-07 08:15:00"}}, "Try the wide versions"},
};

inline const BoardCase kBoards[] = {
    {"discuz7-forumdisplay.html", "http://bbs.example.cn/forumdisplay.php?fid=8&page=2", "器材交流", 2,
     "http://bbs.example.cn/forumdisplay.php?fid=8&page=3",
     {{"发帖前请阅读版规", "版主甲", 3, 1234}, {"旧相机修理心得", "快门声", 40, 2048}, {"出一台胶片机", "匿名", 0, 17}},
     "http://bbs.example.cn/viewthread.php?tid=2001&extra=page%3D2"},
    {"discuz7-forumdisplay.html", "http://bbs.example.cn/forum-8-2.html", "器材交流", 2,
     "http://bbs.example.cn/forumdisplay.php?fid=8&page=3",
     {{"发帖前请阅读版规", "版主甲", 3, 1234}, {"旧相机修理心得", "快门声", 40, 2048}, {"出一台胶片机", "匿名", 0, 17}},
     "http://bbs.example.cn/viewthread.php?tid=2001&extra=page%3D2"},
    {"discuzx-forum.html", "https://www.example.cn/forum-6-2.html", "运动健身", 2,
     "https://www.example.cn/forum-6-3.html",
     {{"论坛守则", "admin", 0, 88001}, {"跑步膝盖疼怎么办", "慢跑者", 152, 3302}, {"早起打卡第100天", "匿名", 9, 101}},
     "https://www.example.cn/thread-4001-1-1.html"},
    {"discuzx-forum.html", "https://www.example.cn/forum.php?mod=forumdisplay&fid=6&page=2", "运动健身", 2,
     "https://www.example.cn/forum-6-3.html",
     {{"论坛守则", "admin", 0, 88001}, {"跑步膝盖疼怎么办", "慢跑者", 152, 3302}, {"早起打卡第100天", "匿名", 9, 101}},
     "https://www.example.cn/thread-4001-1-1.html"},
    {"phpbb2-viewforum.html", "http://cycling.example.org/viewforum.php?f=3&start=50", "Repairs", 2,
     "http://cycling.example.org/viewforum.php?f=3&topicdays=0&start=100",
     {{"Read before posting", "wrench", 0, 2311},
      {"Tuning a 1970s road bike", "oldspoke", 33, 1024},
      {"Which grease for the headset?", "anon_rider", 2, 57}},
     "http://cycling.example.org/viewtopic.php?t=7"},
    {"phpbb30-prosilver-viewforum.html", "http://cars.example.org/viewforum.php?f=2&start=25", "Tyres and wheels", 2,
     "http://cars.example.org/viewforum.php?f=2&start=50",
     {{"Board rules", "modmike", 0, 5012},
      {"Winter tyres for a small car", "dave", 31, 1034},
      {"Tyre pressure after a cold night", "roadguest", 2, 88}},
     "http://cars.example.org/viewtopic.php?f=2&t=1"},
    {"phpbb30-subsilver2-viewforum.html", "http://pond.example.org/viewforum.php?f=4", "Water quality", 1,
     "http://pond.example.org/viewforum.php?f=4&start=25",
     {{"Green water every spring", "koi_kid", 24, 1210}, {"Best pump for a small pond?", "pondguest", 0, 9}},
     "http://pond.example.org/viewtopic.php?f=4&t=77"},
    {"phpbb33-viewforum.html", "https://bake.example.org/forum/viewforum.php?f=7&start=25", "Starters and levain", 2,
     "https://bake.example.org/forum/viewforum.php?f=7&start=50",
     {{"Starter FAQ", "crumb", 4, 9876},
      {"Sourdough starter smells like acetone", "loafer", 94, 3210},
      {"First loaf, how did I do?", "weekend_baker", 1, 40}},
     "https://bake.example.org/forum/viewtopic.php?t=3"},
    {"vb38-forumdisplay.html", "http://audio.example.com/forumdisplay.php?f=4", "Headphones", 1,
     "http://audio.example.com/forumdisplay.php?f=4&order=desc&page=2",
     {{"Forum rules", "modsquad", 0, 12001},
      {"Best budget headphones?", "trebleclef", 69, 4321},
      {"Cable burn-in: real?", "skeptic_sam", 2, 99}},
     "http://audio.example.com/showthread.php?t=100"},
    {"vb4-forumdisplay.html", "http://fish.example.com/forums/forumdisplay.php?f=3&page=2", "Freshwater", 2,
     "http://fish.example.com/forums/forumdisplay.php?f=3&page=3",
     {{"Aquarium lights on a timer?", "guppy", 69, 5555}, {"Snails everywhere", "tankguest", 1, 40}},
     "http://fish.example.com/forums/showthread.php?t=909"},
    {"mybb18-forumdisplay.html", "https://trail.example.net/forumdisplay.php?fid=2", "Gear", 1,
     "https://trail.example.net/forumdisplay.php?fid=2&page=2",
     {{"Read me first", "ranger", 2, 1500},
      {"Best hiking boots for wide feet", "blister", 58, 2222},
      {"Gaiters: worth it?", "trailguest", 0, 12}},
     "https://trail.example.net/showthread.php?tid=5"},
    // The page's <base href> is what its relative links resolve against.
    {"xf1-forum.html", "https://wood.example.com/forums/hand-tools.5/", "Hand tools", 1,
     "https://wood.example.com/forums/hand-tools.5/page-2",
     {{"Welcome", "admin", 0, 12001}, {"Sharpening a chisel", "plane_jane", 57, 3456}},
     "https://wood.example.com/threads/welcome.10/"},
    {"xf2-forum.html", "https://wood.example.com/forums/forum-hand-tools.5/page-2", "Hand tools", 2,
     "https://wood.example.com/forums/hand-tools.5/page-3",
     {{"Welcome", "admin", 0, 12000}, {"Sharpening a chisel", "plane_jane", 57, 3400}, {"Spoon carving", "sloyd", 3, 210}},
     "https://wood.example.com/threads/welcome.10/"},
    {"smf2-board.html", "https://garden.example.com/index.php?board=4.0", "Soil and compost", 1,
     "https://garden.example.com/index.php?board=4.20",
     {{"Board rules", "admin", 0, 1500},
      {"Compost smells bad", "worms", 80, 1234},
      {"Raised beds: wood or stone?", "rosie", 4, 77}},
     "https://garden.example.com/index.php?topic=100.0"},
    {"smf21-board.html", "https://garden.example.com/index.php?board=6.0", "Water in the garden", 1,
     "https://garden.example.com/index.php?board=6.20",
     {{"Water rules for the allotment", "admin", 1, 2020}, {"Rain barrel overflow", "rosie", 70, 3300}},
     "https://garden.example.com/index.php?topic=150.0"},
    {"ips4-forum.html", "https://club.example.com/forum/5-soil-and-compost/", "Soil and compost", 1,
     "https://club.example.com/forum/5-soil-and-compost/page/2/",
     {{"Board rules", "admin", 0, 1500}, {"Compost smells bad", "worms", 104, 2345}, {"Leaf mould", "rosie", 2, 61}},
     "https://club.example.com/topic/100-board-rules/"},
    // The second set, written apart from the patterns.
    {"pages2/discuz6-forumdisplay.html", "http://bbs.example.cn/forumdisplay.php?fid=3&page=1", "单车维修", 1,
     "http://bbs.example.cn/forumdisplay.php?fid=3&page=2",
     {{"本版版规(发帖必读)", "老车手", 3, 5012}, {"自行车换链条要注意什么", "山路十八弯", 36, 1290},
      {"刹车皮换哪种", "游客", 0, 21}},
     "http://bbs.example.cn/viewthread.php?tid=300&extra=page%3D1"},
    {"pages2/discuz7-forumdisplay.html", "http://bbs.example.cn/forumdisplay.php?fid=5&page=2", "数码暗房", 2,
     "http://bbs.example.cn/forumdisplay.php?fid=5&page=3",
     {{"社区公告:新版规上线", "站长", 12, 9088}, {"老胶片扫描用什么设置", "银盐控", 45, 2300},
      {"冲洗药水怎么保存", "匿名", 0, 17}},
     "http://bbs.example.cn/viewthread.php?tid=310&extra=page%3D2"},
    {"pages2/discuzx25-forumdisplay.html", "http://bbs.example.cn/forum.php?mod=forumdisplay&fid=9&page=2", "跑步", 2,
     "http://bbs.example.cn/forum.php?mod=forumdisplay&fid=9&page=3",
     {{"跑步版发帖须知", "站务", 5, 41230}, {"跑步后膝盖外侧疼", "马拉松爱好者", 152, 3302}, {"晨跑打卡第一百天", "匿名", 9, 101}},
     "http://bbs.example.cn/forum.php?mod=viewthread&tid=400&extra=page%3D2"},
    {"pages2/discuzx35-forum.html", "https://www.example.cn/forum-9-2.html", "跑步", 2,
     "https://www.example.cn/forum-9-3.html",
     {{"跑步版发帖须知", "站务", 5, 41230}, {"跑步后膝盖外侧疼", "马拉松爱好者", 152, 3302}, {"晨跑打卡第一百天", "匿名", 9, 101}},
     "https://www.example.cn/thread-400-1-1.html"},
    {"pages2/phpbb2-viewforum.html", "http://fish.example.org/viewforum.php?f=2&start=50", "Fly tying", 3,
     "http://fish.example.org/viewforum.php?f=2&topicdays=0&start=75",
     {{"Read this before you post", "riverkeeper", 0, 4410},
      {"Dry flies that float all day", "caddis", 47, 1310},
      {"Cheap vice for a beginner?", "hiker_bob", 3, 96}},
     "http://fish.example.org/viewtopic.php?t=3"},
    {"pages2/phpbb30-prosilver-viewforum.html", "http://radio.example.org/viewforum.php?f=6", "Receivers", 1,
     "http://radio.example.org/viewforum.php?f=6&start=25",
     {{"Forum rules, please read", "sparky", 0, 6120},
      {"Valve data sheets collection", "valvehead", 14, 2500},
      {"Regenerative receiver howls", "sparky", 23, 812},
      {"Crystal set with no battery", "radio_guest", 1, 40}},
     "http://radio.example.org/viewtopic.php?f=6&t=2"},
    {"pages2/phpbb30-subsilver2-viewforum.html", "http://bees.example.org/viewforum.php?f=3&start=25", "Swarms", 2,
     "http://bees.example.org/viewforum.php?f=3&start=50",
     {{"How to report a swarm", "queenbee", 2, 7800},
      {"Catching a swarm in a tall tree", "drone", 46, 990},
      {"Swarm cell or supersedure?", "hive_guest", 0, 15}},
     "http://bees.example.org/viewtopic.php?f=3&t=1"},
    {"pages2/phpbb33-viewforum.html", "https://clocks.example.org/forum/viewforum.php?f=4&start=25", "Pendulum clocks", 2,
     "https://clocks.example.org/forum/viewforum.php?f=4&start=50",
     {{"Posting photos of your movement", "tocktick", 3, 5400},
      {"Pendulum keeps stopping", "mainspring", 32, 1403},
      {"Which oil for a French movement?", "clock_guest", 0, 33}},
     "https://clocks.example.org/forum/viewtopic.php?f=4&t=2"},
    // Views with thousands separators; "Sticky:" written before the title link.
    {"pages2/vb38-forumdisplay.html", "http://hifi.example.com/forumdisplay.php?f=9", "Amplifiers", 1,
     "http://hifi.example.com/forumdisplay.php?f=9&order=desc&page=2",
     {{"Read before posting", "modsquad", 0, 12001}, {"Recapping an old amp", "tubeamp", 34, 4321},
      {"Class A heat", "solder_sid", 2, 99}},
     "http://hifi.example.com/showthread.php?t=500"},
    {"pages2/vb4-forumdisplay.html", "http://pond.example.com/forums/forumdisplay.php?f=7&page=2", "Koi", 2,
     "http://pond.example.com/forums/forumdisplay.php?7-Koi/page3",
     {{"Pond rules and FAQ", "pondadmin", 2, 9870}, {"Koi hiding all day", "pondlife", 46, 5555},
      {"UV clarifier worth it?", "netguest", 1, 40}},
     "http://pond.example.com/forums/showthread.php?410-Pond-rules"},
    // An announcement is not a topic of the board.
    {"pages2/mybb18-forumdisplay.html", "https://hike.example.net/forumdisplay.php?fid=4", "Gear talk", 1,
     "https://hike.example.net/forumdisplay.php?fid=4&page=2",
     {{"Read before buying gear", "ranger", 2, 1500}, {"Trekking poles: worth it?", "switchback", 47, 2222},
      {"Gaiters or not?", "trail_guest", 0, 12}},
     "https://hike.example.net/showthread.php?tid=8"},
    {"pages2/xf1-forum.html", "https://metal.example.com/community/forums/welding.7/", "Welding", 1,
     "https://metal.example.com/community/forums/welding.7/page-2",
     {{"Read this first", "shedadmin", 0, 12001}, {"MIG wire keeps bird-nesting", "spatter", 36, 3456},
      {"Gas or gasless for a beginner?", "garage_guest", 2, 88}},
     "https://metal.example.com/community/threads/read-this-first.12/"},
    {"pages2/xf2-forum.html", "https://forge.example.org/forums/forging.7/page-2", "Forging", 2,
     "https://forge.example.org/forums/forging.7/page-3",
     {{"Forge safety, read first", "floor_admin", 5, 12000}, {"Quench oil choices", "hammerhand", 38, 3500},
      {"Coal or gas forge?", "forge_guest", 2, 88}},
     "https://forge.example.org/threads/forge-safety.12/"},
    {"pages2/smf2-board.html", "https://allotment.example.com/forum/index.php?board=3.0", "Pests", 1,
     "https://allotment.example.com/forum/index.php?board=3.20",
     {{"Organic pest control only, please", "shedkeeper", 0, 1500}, {"Slugs ate every seedling", "beanpole", 47, 2345},
      {"Whitefly in the greenhouse", "veg_guest", 3, 77}},
     "https://allotment.example.com/forum/index.php?topic=60.0"},
    {"pages2/ips4-forum.html", "https://seedbank.example.com/forum/3-seeds/", "Seeds", 1,
     "https://seedbank.example.com/forum/3-seeds/page/2/",
     {{"How to label your seed packets", "seedkeeper", 4, 12000}, {"Saving tomato seeds", "heirloom", 97, 2300},
      {"Bean seeds mouldy", "seed_guest", 2, 61}},
     "https://seedbank.example.com/topic/40-how-to-label-your-seed-packets/"},
    // Third set: a phpBB 3.3 page with a sub-forum list and a global
    // announcement above the topics; vBulletin 3.8 with sub-forums, an
    // announcement (not a thread) and a sticky; Discuz! X3.5 with rewritten
    // URLs, a sub-forum table and a sticky row; XenForo 2.2 with child nodes,
    // a sticky group and views written "5.1K".
    {"pages3/phpbb33-viewforum-announce-subforum.html",
     "https://clay.example.org/viewforum.php?f=4&start=50",
     "Firing",
     3,
     "https://clay.example.org/viewforum.php?f=4&start=75",
     {{"Forum rules &amp; kiln safety", "Zoë Ångström", 1, 5012},
      {"Which glaze for a wood-fired kiln?", "O'Brien", 116, 20480},
      {"Cone packs for beginners", "kilnwatcher", 4, 310},
      {"Shelf wash recipe", "Łukasz", 0, 12}},
     "https://clay.example.org/viewtopic.php?t=2"},
    {"pages3/vb38-forumdisplay-announce-sub.html",
     "http://amps.example.com/forumdisplay.php?f=6&page=2",
     "Guitar Amps",
     2,
     "http://amps.example.com/forumdisplay.php?f=6&page=3",
     {{"Read this: amp buying guide", "Reverb Rita", 24, 3110},
      {"Hum only when the lamp is on?", "Renée &amp; Co", 7, 212},
      {"Speaker cabinet wood", "guest_gabe", 0, 45}},
     "http://amps.example.com/showthread.php?t=1201"},
    {"pages3/discuzx35-forum-rewrite-utf8.html",
     "https://home.example.cn/forum-12-2.html",
     "装修讨论",
     2,
     "https://home.example.cn/forum-12-3.html",
     {{"版规与发帖须知", "管理员", 5, 3120},
      {"客厅铺木地板还是瓷砖", "春日·Lín", 0, 19},
      {"老房子翻新水电怎么走", "匿名", 227, 5821}},
     "https://home.example.cn/thread-9001-1-2.html"},
    {"pages3/xf22-forum-sticky-nodes.html",
     "https://candles.example.net/forums/wax-and-wicks.7/page-2",
     "Wax and wicks",
     2,
     "https://candles.example.net/forums/wax-and-wicks.7/page-3",
     {{"Read first: wick sizing chart", "Hal", 42, 5100},
      {"Beeswax candles tunnelling", "O'Neill", 212, 9000},
      {"Soy or coconut for containers?", "Mei", 0, 37}},
     "https://candles.example.net/threads/read-first-wick-sizing-chart.1100/"},
    // SMF 2.1 with child boards, a sticky and a moved topic; Invision 4.6
    // with a subforum list, a pinned topic and views written "4.2k".
    {"pages3/smf21-board-sticky-moved.html", "https://brass.example.org/index.php?board=2.20", "Repairs", 2,
     "https://brass.example.org/index.php?board=2.40",
     {{"Read before posting: repair safety", "tubaTom", 22, 4410}, {"MOVED: Slide grease brands", "Siân", 0, 18},
      {"Dent in a cornet bell &quot;bead&quot;", "cornet_guest", 3, 97}},
     "https://brass.example.org/index.php?topic=401.0"},
    {"pages3/ips46-forum-pinned-sub.html", "https://kayak.example.com/forum/12-sea-kayaking/page/2/", "Sea Kayaking", 2,
     "https://kayak.example.com/forum/12-sea-kayaking/page/3/",
     {{"Kayak roll practice in cold water", "Nadia", 137, 4200},
      {"Tide tables for the sound &amp; the bar", "Kwame &amp; Sons", 9, 212}, {"First wet exit", "Ola", 0, 41}},
     "https://kayak.example.com/topic/900-kayak-roll-practice-in-cold-water/"},
    // vBulletin 4 (Latin-1, <base href> to the forum folder): an announcement
    // (not a thread), a sticky list, a page bar with a gap.
    {"pages3/vb4-forumdisplay-sticky-announce.html", "http://wood.example.com/forums/forumdisplay.php?f=14&page=2",
     "Timber", 2, "http://wood.example.com/forums/forumdisplay.php?f=14&page=3",
     {{"Timber moisture guide", "Renée", 1203, 45118}, {"Sourcing reclaimed oak", "Jack's Shed", 62, 1980},
      {"Is spalted beech safe to turn?", "woodguest", 0, 7}},
     "http://wood.example.com/forums/showthread.php?t=4300"},
    // The same board on a GBK Discuz! X3.2 site without rewritten URLs.
    {"pages3/discuzx32-forumdisplay-gbk.html", "http://bbs.example.cn/forum.php?mod=forumdisplay&fid=12&page=2", "装修讨论",
     2, "http://bbs.example.cn/forum.php?mod=forumdisplay&fid=12&page=3",
     {{"版规与发帖须知", "管理员", 5, 3120}, {"客厅铺木地板还是瓷砖", "春日·Lín", 0, 19}, {"老房子翻新水电怎么走", "匿名", 227, 5821}},
     "http://bbs.example.cn/forum.php?mod=viewthread&tid=9001&extra=page%3D2"},
    // Fourth set: labels and counts in the forum's language ("1.204",
    // "1 620", "Ответов: 380, просмотров: 3,904"), the last poster written
    // before the starter, unread titles in bold, no <tbody>, names without a
    // link, announcements without counts, boards under shared URL keys.
    {"pages4/phpbb32-it-viewforum.html", "https://pinguini.example.it/viewforum.php?f=7&start=25", "Server e reti", 2,
     "https://pinguini.example.it/viewforum.php?f=7&start=50",
     {{"Manutenzione del server", "Gianni", 2, 1204}, {"DNS lento dopo il riavvio", "ospite_luca", 14, 310}},
     "https://pinguini.example.it/viewtopic.php?f=7&t=801"},
    {"pages4/vb38-ru-forumdisplay-cp1251.html", "http://moto.example.ru/forumdisplay.php?f=12", "Карбюраторы", 1,
     "http://moto.example.ru/forumdisplay.php?f=12&order=desc&page=2",
     {{"Ремонт карбюратора К-126", "Байкер_СПб", 380, 3904}, {"Какой бензин лить в Днепр", "Гость_Виктор", 7, 212}},
     "http://moto.example.ru/showthread.php?t=4410"},
    // An announcement shows dashes for its counts: a row all the same, which
    // opens the announcement page.
    {"pages4/vb3-custom-forumdisplay-forumid.html", "https://garage.example.com/forumdisplay.php?forumid=9", "Two wheels",
     1, "https://garage.example.com/forumdisplay.php?forumid=9&perpage=40&pagenumber=2",
     {{"Read this before posting", "Admin Al", 0, 0},
      {"Restoring a 1970s moped", "Kickstart Kate", 315, 12204},
      {"Which chain lube?", "Greasy Pete", 0, 41}},
     "https://garage.example.com/announcement.php?forumid=1"},
    {"pages4/smf20-hu-board.html", "https://auto.example.hu/index.php/board,5.0.html", "Gumik és kerekek", 1,
     "https://auto.example.hu/index.php/board,5.20.html",
     {{"Fórumszabályok", "Admin", 0, 1620}, {"Téli gumi kisautóra", "Vendég_Anna", 26, 34214}},
     "https://auto.example.hu/index.php/topic,300.0.html"},
    {"pages4/vb5-channel.html", "https://bench.example.com/forum/tools/soldering", "Soldering", 1,
     "https://bench.example.com/forum/tools/soldering/page2",
     {{"Lead-free solder FAQ", "benchadmin", 4, 1210}, {"Soldering iron tip keeps oxidising", "resistor_rob", 23, 845}},
     "https://bench.example.com/forum/tools/soldering/1180-lead-free-solder-faq"},
    // The topic list Discourse sends without scripts names no starter.
    {"pages4/discourse-category.html", "https://crumb.example.org/c/baking/5", "Baking", -1,
     "https://crumb.example.org/c/baking/5?page=1",
     {{"About the Baking category", "", 0, 1200}, {"Sourdough starter went flat after a week", "", 41, 987}},
     "https://crumb.example.org/t/about-the-baking-category/5"},
    // Discuz! X under "/forums/", where XenForo's and vBulletin's sections are tried first.
    {"discuzx-forum.html", "https://www.example.cn/forums/forum-6-2.html", "运动健身", 2,
     "https://www.example.cn/forums/forum-6-3.html",
     {{"论坛守则", "admin", 0, 88001}, {"跑步膝盖疼怎么办", "慢跑者", 152, 3302}, {"早起打卡第100天", "匿名", 9, 101}},
     "https://www.example.cn/forums/thread-4001-1-1.html"},
};

}  // namespace sites
