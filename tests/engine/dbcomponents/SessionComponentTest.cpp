/*
 * Drives the engine's process-wide state through its public calls: the session list with its
 * default session, the names sessions take, and the temporary databases a session opens by name.
 * The tests share that state inside one process, so a test that needs the engine stopped stops it
 * first. Sessions made by a test are locals, so their names are free again for the next one.
 * Refusals are checked by error code where ExpectCode is used, and by message text where a
 * db::EDatabaseError is caught.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tablehelpers/ExpectCode.h"
#include "engine/components/ACRDataSet.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRMain.h"
#include "engine/components/ACRSession.h"
#include "platform/dataset/DBError.h"

namespace acr::test {
namespace {

TEST(EngineStartup, TheDefaultSessionAndTheRegistrysDatabasesAreThereFromTheStart) {
  TACRSession& def = DefaultSession();
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_TRUE(def.IsDefault());
  ASSERT_FALSE(Sessions().List().empty());
  EXPECT_EQ(Sessions().List().front(), &def);
  // An empty name means the default session here, so a lookup without a name still finds one.
  // GetSession below differs from FindSession in raising 20002 for an unknown name instead of
  // returning null.
  EXPECT_EQ(Sessions().FindSession(""), &def);
  EXPECT_EQ(Sessions().FindSession("dEFAULT"), &def);  // names compare without case
  EXPECT_TRUE(InMemoryDatabaseExists("MEMORY"));
  std::string text = ExpectCode(20002, [] { Sessions().GetSession("Nobody"); });
  EXPECT_NE(text.find("Invalid session name 'Nobody'"), std::string::npos) << text;
}

TEST(EngineStartup, StartingASessionStartsTheDefaultOneAndStoppingItEndsTheEngine) {
  // An earlier test may have left the engine running. With the default session stopped there is no
  // current session, hence 20007 on the next call.
  DefaultSession().SetActive(false);
  ASSERT_FALSE(EngineInitialized());
  ExpectCode(20007, [] { GetCurrentSessionHandle(); });
  {
    TACRSession other;
    other.SetSessionName("Other");
    std::vector<std::string> started;
    other.OnStartup = [&](TACRSession& s) { started.push_back(s.SessionName()); };
    other.SetActive(true);
    // One entry shows that the handler ran once and only for its own session, although the default
    // session was started along with it.
    EXPECT_EQ(started, std::vector<std::string>{"Other"});
    EXPECT_TRUE(DefaultSession().Active());
    EXPECT_TRUE(EngineInitialized());
    EXPECT_NE(other.GetHandle(), DefaultSession().GetHandle());
    other.MakeCurrent();
    EXPECT_EQ(GetCurrentSessionHandle(), other.GetHandle());
    other.SetActive(false);
    EXPECT_EQ(GetCurrentSessionHandle(), DefaultSession().GetHandle());  // the default one is current again
  }
  DefaultSession().SetActive(false);
  EXPECT_FALSE(EngineInitialized());
}

TEST(EngineStartup, FinalizingStopsEverythingAndALaterUseStartsAgain) {
  TACRSession other;
  other.SetSessionName("Other");
  TACRDatabase* memory = DefaultSession().OpenDatabase("MEMORY", nullptr);
  ASSERT_NE(memory, nullptr);
  other.SetActive(true);
  // From here the memory pointer and any reference taken earlier from DefaultSession() dangle. The
  // local session survives as an object and is merely stopped.
  FinalizeEngine();  // frees the default session with its temporary database
  EXPECT_FALSE(other.Active());
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(Sessions().FindSession("Other"), nullptr);  // a new list
  EXPECT_EQ(DefaultSession().SessionName(), "Default");
  EXPECT_TRUE(DefaultSession().Databases().empty());
  EXPECT_TRUE(InMemoryDatabaseExists("MEMORY"));
}

TEST(SessionNames, MisuseOfNamesIsRefusedWithTheSessionsOwnTexts) {
  struct Case {
    const char* what;
    std::function<void(TACRSession&)> act;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"duplicate ignoring case", [](TACRSession& s) { s.SetSessionName("default"); },
       "Duplicate session name 'default'"},
      {"rename while active",
       [](TACRSession& s) {
         // The name has to come before the start, because starting without one is refused with a
         // different text (the next case).
         s.SetSessionName("Busy");
         s.SetActive(true);
         s.SetSessionName("Other");
       },
       "Cannot perform this operation on an active session"},
      {"start without a name", [](TACRSession& s) { s.SetActive(true); }, "Session name missing"},
      {"rename an automatic name",
       [](TACRSession& s) {
         s.Name = "Auto";
         s.SetAutoSessionName(true);
         s.SetSessionName("Mine");
       },
       "Cannot modify SessionName while AutoSessionName is enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh session for each case keeps the active "Busy" one from reaching the next.
    TACRSession s;
    try {
      c.act(s);
      ADD_FAILURE() << "no error";
    } catch (const db::EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

TEST(SessionNames, AutomaticNamesTakeTheLowestFreeNumber) {
  // Each automatic session needs an owner of its own, since one owner may not hold an automatic
  // session beside another. The owners are declared first so that they outlive the sessions.
  db::TComponent formA, formB, formC;
  auto first = std::make_unique<TACRSession>(&formA, "Session1");
  first->SetAutoSessionName(true);
  TACRSession second(&formB, "Session1");
  second.SetAutoSessionName(true);
  EXPECT_EQ(first->SessionName(), "Session1_1");
  EXPECT_EQ(second.SessionName(), "Session1_2");
  EXPECT_EQ(Sessions().FindSession("session1_2"), &second);

  // Numbers count from 0 and show one higher: number 0 gives "Session1_1". The second session
  // keeps "_2", so the third fills the gap instead of taking "_3".
  first.reset();  // gives number 0 back
  TACRSession third(&formC, "Session1");
  third.SetAutoSessionName(true);
  EXPECT_EQ(third.SessionName(), "Session1_1");
  // A database and a dataset placed on the form follow the automatic name, also when it changes.
  TACRDatabase database(&formC);
  TACRDataSet dataSet(&formC);
  // No session was assigned: sharing the owner formC is what links the database to this session.
  EXPECT_EQ(database.Session(), &third);
  EXPECT_EQ(dataSet.SessionName(), "Session1_1");
  // Only the part before the underscore changes; the session keeps its number.
  third.SetName("Renamed");
  EXPECT_EQ(third.SessionName(), "Renamed_1");
  EXPECT_EQ(database.SessionName(), "Renamed_1");
  EXPECT_EQ(dataSet.SessionName(), "Renamed_1");
  third.SetAutoSessionName(false);  // the number goes back
  TACRSession fourth(&formA, "Session1");
  fourth.SetAutoSessionName(true);
  EXPECT_EQ(fourth.SessionName(), "Session1_1");
}

TEST(SessionNames, OneOwnerCannotMixAutomaticNamesWithOtherSessions) {
  db::TComponent form;
  TACRSession auto1(&form, "A");
  auto1.SetAutoSessionName(true);
  try {
    // The constructor itself raises the error, so the second session never comes to exist.
    TACRSession extra(&form, "B");
    ADD_FAILURE() << "a second session was accepted";
  } catch (const db::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("while session 'A' has AutoSessionName enabled"), std::string::npos)
        << e.what();
  }
  db::TComponent other;
  TACRSession plain1(&other, "P1");
  TACRSession plain2(&other, "P2");
  try {
    // The same rule from the other side: two plain sessions may share an owner, but neither can
    // then turn automatic.
    plain1.SetAutoSessionName(true);
    ADD_FAILURE() << "automatic names were accepted beside another session";
  } catch (const db::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("more than one session"), std::string::npos) << e.what();
  }
}

TEST(SessionDatabases, OpenDatabaseMakesATemporaryComponentThatGoesWithItsLastUse) {
  TACRSession s;
  s.SetSessionName("Temps");
  std::vector<std::pair<TACRDBEvent, TACRDatabase*>> events;
  s.OnDBNotify = [&](TACRDBEvent e, TACRDatabase& d) { events.emplace_back(e, &d); };
  TACRDatabase* d = s.OpenDatabase("MEMORY", nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->Temporary);
  EXPECT_TRUE(d->InMemory());
  EXPECT_FALSE(d->KeepConnection());
  EXPECT_TRUE(d->Connected());
  EXPECT_EQ(s.OpenDatabase("memory", nullptr), d);  // found by name, one more use
  EXPECT_EQ(d->RefCount(), 2);
  // The use count goes 1, 2 with the second open, 1 here and 0 at the next close, which removes
  // the component.
  s.CloseDatabase(d);
  EXPECT_EQ(s.DoFindDatabase("MEMORY"), d);
  s.CloseDatabase(d);
  EXPECT_EQ(s.DoFindDatabase("MEMORY"), nullptr);
  EXPECT_TRUE(s.Databases().empty());
  std::vector<TACRDBEvent> kinds;
  // Only the kinds are read, because the stored pointers refer to a database that is already gone.
  for (auto& e : events) kinds.push_back(e.first);
  // Two opens and two closes give four events, not six: the second open and the first close only
  // change the count.
  EXPECT_EQ(kinds, (std::vector<TACRDBEvent>{dbAdd, dbOpen, dbClose, dbRemove}));
}

TEST(SessionDatabases, ADatabaseWithoutANameIsFoundOnlyWhenTemporary) {
  TACRSession s;
  s.SetSessionName("Unnamed");
  TACRDatabase d(&s);
  d.DropMode = true;  // takes the empty name without the checks
  d.SetDatabaseName("");
  EXPECT_EQ(s.DoFindDatabase(""), nullptr);
  // Nothing but this flag differs between the two lookups.
  d.Temporary = true;
  EXPECT_EQ(s.DoFindDatabase(""), &d);
}

TEST(SessionDatabases, ADatabaseThatCannotBeOpenedLeavesNothingAndTellsWhy) {
  TACRSession s;
  s.SetSessionName("Failing");
  std::exception_ptr failure;
  // A disk database named but given no file.
  EXPECT_EQ(s.OpenDatabase("NoSuchDatabase", nullptr, &failure), nullptr);
  EXPECT_TRUE(s.Databases().empty());
  ASSERT_NE(failure, nullptr);
  // The failure came back through the out parameter with a null result, so rethrowing it is how
  // its type gets checked.
  EXPECT_THROW(std::rethrow_exception(failure), EACRException);
}

}  // namespace
}  // namespace acr::test
