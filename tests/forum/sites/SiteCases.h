// Fixture pages of each forum engine and version, the URL each is read at,
// and what a reader must get from it: shared by the parse test and the
// forum-render test.
#pragma once

#include <string>
#include <vector>

namespace sites {

inline const std::string kPages = std::string(QUELLIN_TEST_DATA_DIR) + "/forum/sites/pages/";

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
  int pageCount;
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
    {"phpbb30-prosilver-viewforum.html", "http://cars.example.org/viewforum.php?f=2&start=25", "Tyres and wheels", 2, "",
     {{"Board rules", "modmike", 0, 5012},
      {"Winter tyres for a small car", "dave", 31, 1034},
      {"Tyre pressure after a cold night", "roadguest", 2, 88}},
     "http://cars.example.org/./viewtopic.php?f=2&t=1"},
    {"phpbb30-subsilver2-viewforum.html", "http://pond.example.org/viewforum.php?f=4", "Water quality", 1,
     "http://pond.example.org/./viewforum.php?f=4&start=25",
     {{"Green water every spring", "koi_kid", 24, 1210}, {"Best pump for a small pond?", "pondguest", 0, 9}},
     "http://pond.example.org/./viewtopic.php?f=4&t=77"},
    {"phpbb33-viewforum.html", "https://bake.example.org/forum/viewforum.php?f=7&start=25", "Starters and levain", 2,
     "https://bake.example.org/forum/./viewforum.php?f=7&start=50",
     {{"Starter FAQ", "crumb", 4, 9876},
      {"Sourdough starter smells like acetone", "loafer", 94, 3210},
      {"First loaf, how did I do?", "weekend_baker", 1, 40}},
     "https://bake.example.org/forum/./viewtopic.php?t=3"},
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
    {"smf2-board.html", "https://garden.example.com/index.php?board=4.0", "Soil and compost", 1, "",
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
};

}  // namespace sites
