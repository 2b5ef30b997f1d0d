// `serve` end to end: the program started as a user would, asked over HTTP.
// Its answers equal the command's JSON for the same options, every request
// needs the token, every bad parameter gets a 400 naming it, concurrent
// requests are answered alike, and SIGINT or SIGTERM end it with status 0.
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <catch2/catch.hpp>
#include <csignal>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quarn_package/profile_json.hpp"
#include "run_program.hpp"
#include "serve_process.hpp"

namespace {

using nlohmann::json;
using quarn_cli_test::example;
using quarn_cli_test::run_program;
using quarn_cli_test::ScratchDirectory;
using quarn_cli_test::Server;

// The command's options for the API's parameters: "a=1&b=2" as --a 1 --b 2,
// under the command's names.
std::vector<std::string> command_options(
    const std::vector<std::pair<std::string, std::string>>& parameters) {
  // The names are not a plain swap of underscores for dashes: `tiles` becomes --tile, `phases`
  // --phase, `sample_limit` --samples and `from_` --from. A parameter found in neither this table
  // nor the next adds no option, so one newly used in a question passed here needs an entry first;
  // otherwise the command would answer a different question.
  static const std::vector<std::pair<std::string, std::string>> flags = {
      {"group_by", "--group-by"},
      {"sort_by", "--sort-by"},
      {"kind", "--kind"},
      {"kernel", "--kernel"},
      {"operation_contains", "--operation-contains"},
      {"tiles", "--tile"},
      {"phases", "--phase"},
      {"meta", "--meta"},
      {"at", "--at"},
      {"limit", "--limit"},
      {"sample_limit", "--samples"},
      {"from_", "--from"},
      {"to", "--to"},
      {"percentiles", "--percentiles"}};
  // Switches: "true" as the bare flag.
  static const std::vector<std::pair<std::string, std::string>> switches = {
      {"clip", "--clip"}, {"histogram", "--histogram"}, {"reverse", "--reverse"}};
  // Options keep the order of the parameters and a repeated name repeats its flag: `tiles` 0-3 and
  // `tiles` 7 give --tile 0-3 --tile 7.
  std::vector<std::string> options;
  for (const auto& [name, value] : parameters) {
    for (const auto& [keyword, flag] : flags) {
      if (keyword == name) options.insert(options.end(), {flag, value});
    }
    for (const auto& [keyword, flag] : switches) {
      // A switch set to "false" adds nothing, so `histogram=false` on the server is held against
      // the command run without --histogram.
      if (keyword == name && value == "true") options.push_back(flag);
    }
  }
  return options;
}

// Turns the same pairs that `command_options` reads into a query string, so both sides of a
// comparison come from one list. Reserved characters are percent-encoded on the way, such as the
// comma in 50,99.9 and the colon in meta:layer.
std::string encoded(const std::vector<std::pair<std::string, std::string>>& parameters) {
  httplib::Params params;
  // Params is a multimap: both `tiles` entries survive, where a plain map would keep one. It sorts
  // by name, so the order between different parameters may change, while values of one name stay
  // in order.
  for (const auto& [name, value] : parameters) params.emplace(name, value);
  return httplib::detail::params_to_query_str(params);
}

}  // namespace

// A separate run of the command is the reference for each question, so expected texts need no
// upkeep when the JSON format changes, as long as both sides change together.
TEST_CASE("serve answers /api/query with the command's JSON for the same options") {
  const std::string profile = example("generated.json");
  // One file, and several read as one (a .qprof read by several threads among them): their
  // runs of tiles are answered on several threads and merged, which must change nothing.
  ScratchDirectory scratch;
  const std::string other = scratch.path() / "other.qprof";
  // Two chunks of the compact form's default size, read by two threads.
  REQUIRE(run_program({"generate", "--tiles", "80", "--samples-per-tile", "1000", "--seed", "5",
                       "-o", other})
              .status == 0);
  // GENERATE runs the whole test case again for its second value, so each pass has its own scratch
  // folder, generated file and server.
  const bool several = GENERATE(false, true);
  // The server and the command below are given this same vector, so the order of the files is the
  // same for both.
  const std::vector<std::string> files =
      several ? std::vector<std::string>{other, profile} : std::vector<std::string>{profile};
  Server server(files);
  REQUIRE(server.listening());
  CHECK(server.url().starts_with("http://127.0.0.1:"));
  CHECK(server.token().size() == 32);

  // Besides ordinary groupings, the list holds the bare defaults, a repeated parameter, a time
  // range with clipping, and a kernel that matches nothing, which must still succeed on both sides
  // instead of being an error.
  const std::vector<std::vector<std::pair<std::string, std::string>>> questions = {
      {},
      {{"group_by", "phase"}, {"kind", "exchange"}, {"sample_limit", "5"}},
      {{"group_by", "tile"}, {"sort_by", "name"}, {"limit", "3"}},
      {{"tiles", "0-3"}, {"tiles", "7"}, {"phases", "1-4"}, {"sample_limit", "3"}},
      {{"group_by", "operation"}, {"operation_contains", "a"}, {"sort_by", "maximum-cycles"}},
      {{"at", "2us"}, {"group_by", "tile"}},
      {{"kernel", ""}, {"group_by", "kind"}},
      {{"meta", "layer"}, {"sample_limit", "2"}},
      {{"kernel", "no-such-kernel"}, {"sample_limit", "4"}},
      {{"from_", "1us"}, {"to", "3us"}, {"clip", "true"}, {"sample_limit", "3"}},
      {{"percentiles", "50,99.9"}, {"histogram", "true"}, {"sort_by", "p99.9"}},
      {{"group_by", "meta:layer"}, {"reverse", "true"}, {"histogram", "false"}},
  };
  for (const auto& question : questions) {
    std::vector<std::string> arguments{"query"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    arguments.insert(arguments.end(), {"--format", "json"});
    const std::vector<std::string> options = command_options(question);
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto expected = run_program(arguments);
    INFO(quarn_cli_test::command_line(arguments));
    // Required before the comparison, so the output of a failed command is not taken for the
    // expected answer.
    REQUIRE(expected.status == 0);
    const auto answer = server.ask("/api/query", encoded(question));
    REQUIRE(answer);
    CHECK(answer->status == 200);
    CHECK(answer->get_header_value("Content-Type") == "application/json");
    // Compared as text and not as parsed JSON: the order of keys, the spacing and the way numbers
    // are written must agree too.
    CHECK(answer->body == expected.out);
  }
}

// Five paths with three forms of parameters make fifteen refusals. The list includes an unknown
// path and /api/diff, which has no base here: both must give 403 and not 404, so a client without
// the token can't learn which routes exist.
TEST_CASE("serve refuses every request without the right token") {
  Server server({example("generated.json")});
  REQUIRE(server.listening());
  std::string wrong = server.token();
  // The wrong token has the right length and differs in its first character alone. An 'a' becomes
  // 'b' and anything else becomes 'a', so the result can't happen to equal the real token.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  for (const std::string path : {"/", "/api/query", "/api/profile", "/api/diff", "/nothing"}) {
    INFO(path);
    for (const std::string& parameters : {std::string(), "token=" + wrong, std::string("token=")}) {
      // `get` sends just the parameters given here, while `ask`, used for the requests that should
      // succeed, supplies the token itself.
      const auto answer = server.get(path, parameters);
      REQUIRE(answer);
      CHECK(answer->status == 403);
      // The refusal must not hand out the very token it asks for.
      CHECK(answer->body.find(server.token()) == std::string::npos);
    }
  }
  // The token may come as a header instead, as the page sends it.
  const auto by_header = server.get("/api/profile", "", {{"X-Quarn-Token", server.token()}});
  REQUIRE(by_header);
  CHECK(by_header->status == 200);

  const auto page = server.ask("/");
  REQUIRE(page);
  CHECK(page->status == 200);
  const std::string policy = page->get_header_value("Content-Security-Policy");
  // With default-src 'none' the browser blocks each kind of resource that no other directive of
  // the policy allows.
  CHECK(policy.find("default-src 'none'") != std::string::npos);
  CHECK(page->get_header_value("X-Content-Type-Options") == "nosniff");
  // Nothing on the page is loaded from elsewhere.
  CHECK(page->body.find("http:") == std::string::npos);
  // The search covers the whole text of the page, so a full address in a link or a comment fails
  // this as well as one that is loaded.
  CHECK(page->body.find("https:") == std::string::npos);
}

TEST_CASE("serve answers 400 naming the parameter and the value") {
  Server server({example("generated.json")});
  REQUIRE(server.listening());
  // Each query is paired with the texts its error must contain, all of them. Some values are fine
  // alone and wrong in context: `from_` and `to` are both valid times but in reverse order,
  // `clip=true` lacks the range it had in the earlier question, and `kind` is given twice, which
  // `tiles` may be.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"group_by=kernal", {"group_by", "kernal", "did you mean 'kernel'"}},
      {"sort_by=cycles", {"sort_by", "cycles"}},
      {"kind=both", {"kind", "both"}},
      {"tiles=3-1", {"tiles", "3-1"}},
      {"phases=x", {"phases", "x"}},
      {"limit=-1", {"limit", "-1"}},
      {"sample_limit=many", {"sample_limit", "many"}},
      {"at=5parsecs", {"at", "5parsecs"}},
      {"colour=red", {"colour", "not a parameter"}},
      {"kind=compute&kind=exchange", {"kind", "more than once"}},
      {"from_=3us&to=1us", {"from_", "to"}},
      {"clip=true", {"clip"}},
      {"clip=yes", {"clip", "yes"}},
      {"percentiles=0", {"percentiles", "0"}},
      {"group_by=meta:", {"group_by", "meta:"}},
      {"histogram=1", {"histogram", "1"}},
  };
  for (const auto& [parameters, words] : cases) {
    INFO(parameters);
    const auto answer = server.ask("/api/query", parameters);
    REQUIRE(answer);
    CHECK(answer->status == 400);
    // A body that is not JSON makes parse throw, which fails the test case.
    const json body = json::parse(answer->body);
    REQUIRE(body.contains("error"));
    for (const std::string& word : words)
      CHECK(body["error"].get<std::string>().find(word) != std::string::npos);
  }
  // The same message as the command's, with the keyword for the flag.
  const auto command = run_program({"query", example("generated.json"), "--group-by", "kernal"});
  // The server's message starts with `group_by`. Cutting those 8 characters leaves the part that
  // the command must print too, after its own --group-by. It is searched for within the error
  // output because the flag, at least, stands before it.
  const auto answer = server.ask("/api/query", "group_by=kernal");
  REQUIRE(answer);
  CHECK(command.err.find(json::parse(answer->body)["error"].get<std::string>().substr(
            std::string("group_by").size())) != std::string::npos);
  // No comparison profile: /api/diff has nothing to answer.
  const auto diff = server.ask("/api/diff");
  // The token is right here, so the answer is 404, where the same path without a token gave 403.
  REQUIRE(diff);
  CHECK(diff->status == 404);
}

TEST_CASE("serve answers concurrent requests independently and identically") {
  Server server({example("generated.json"), "--jobs", "4"});
  REQUIRE(server.listening());
  const std::vector<std::string> questions = {"group_by=phase&sample_limit=3", "kind=compute",
                                              "group_by=tile&limit=4", "group_by=kernel"};
  // The reference answers are collected one at a time before the concurrent requests start, so a
  // later difference points to requests disturbing each other.
  std::vector<std::string> expected;
  for (const std::string& question : questions)
    expected.push_back(server.ask("/api/query", question)->body);
  std::vector<std::future<std::pair<int, std::string>>> answers;
  // 32 requests over 4 questions ask each one 8 times, with neighbours differing: request 5 takes
  // 5 % 4 = 1, `kind=compute`.
  for (std::size_t request = 0; request < 32; ++request) {
    // The async policy is needed: by default a task may be deferred until get(), which would run
    // the requests one by one. `request` is captured by value because the loop goes on changing
    // it; the server and the questions outlive the futures, which are declared after them.
    answers.push_back(std::async(std::launch::async, [&server, &questions, request] {
      const auto answer = server.ask("/api/query", questions[request % questions.size()]);
      // A lost answer becomes status 0 and is reported by the checks below. Catch2's assertions
      // are not thread-safe, so the tasks return their results and the main thread checks them.
      return answer ? std::make_pair(answer->status, answer->body)
                    : std::make_pair(0, std::string());
    }));
  }
  for (std::size_t request = 0; request < answers.size(); ++request) {
    // get() waits for this request and passes on an exception from its task. Results are read in
    // the order of asking, which is what lets the index find the expected body.
    const auto [status, body] = answers[request].get();
    CHECK(status == 200);
    CHECK(body == expected[request % questions.size()]);
  }
}

TEST_CASE("serve answers the balance's routes at once as one by one, questions alternating") {
  Server server({example("generated.json"), "--jobs", "4"});
  REQUIRE(server.listening());
  // The balance and its matrix share the first round of one question: asked at once, and
  // with two questions taking turns, each answer is still the one asked alone.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/api/balance", "kind=compute"},
      {"/api/balance/matrix", "kind=compute&tile_bins=3&occurrence_bins=5"},
      {"/api/balance", "group_by=tile&limit=2"},
      {"/api/balance/matrix", "group_by=tile&limit=2&tile_bins=2&occurrence_bins=9"},
  };
  std::vector<std::string> expected;
  for (const auto& [path, question] : requests) {
    // A new server for each request: its answer can't draw on a round computed for another one, so
    // the reference is free of the sharing under test.
    Server alone({example("generated.json")});
    REQUIRE(alone.listening());
    const auto answer = alone.ask(path, question);
    REQUIRE(answer);
    REQUIRE(answer->status == 200);
    expected.push_back(answer->body);
  }
  std::vector<std::future<std::pair<int, std::string>>> answers;
  // Requests 0 and 1 share the question `kind=compute`, 2 and 3 the one by tile, then it starts
  // over. Over 24 requests each of the four is asked 6 times, mixing requests that can share a
  // round with ones that need another.
  for (std::size_t request = 0; request < 24; ++request) {
    answers.push_back(std::async(std::launch::async, [&server, &requests, request] {
      const auto& [path, question] = requests[request % requests.size()];
      const auto answer = server.ask(path, question);
      return answer ? std::make_pair(answer->status, answer->body)
                    : std::make_pair(0, std::string());
    }));
  }
  for (std::size_t request = 0; request < answers.size(); ++request) {
    const auto [status, body] = answers[request].get();
    CHECK(status == 200);
    CHECK(body == expected[request % requests.size()]);
  }
}

TEST_CASE("serve describes the profile and compares it with a base as diff does") {
  ScratchDirectory scratch;
  const std::string base = scratch.path() / "base.json";
  REQUIRE(run_program(
              {"generate", "--tiles", "4", "--samples-per-tile", "200", "--seed", "7", "-o", base})
              .status == 0);
  const std::string profile = example("generated.json");
  // --compare supplies the base that /api/diff needs; without it that route answers 404.
  Server server({profile, "--compare", base});
  REQUIRE(server.listening());

  const auto described = server.ask("/api/profile");
  REQUIRE(described);
  CHECK(described->status == 200);
  const json about = json::parse(described->body);
  const json answer = json::parse(run_program({"query", profile, "--format", "json"}).out);
  CHECK(about["sample_count"] == answer["sample_count"]);
  CHECK(about["tile_count"] == answer["tile_count"]);
  std::vector<std::string> kernels;
  for (const json& group : answer["groups"]) kernels.push_back(group["name"]);
  // The groups come in the order of the query's sorting and the profile's list in its own, so both
  // are sorted. As vectors they must also agree in length, so a kernel listed twice would show.
  std::sort(kernels.begin(), kernels.end());
  // The profile lists the kernels as stored; the answer names the empty one.
  std::vector<std::string> listed;
  for (const std::string& kernel : about["kernels"].get<std::vector<std::string>>())
    listed.push_back(kernel.empty() ? "(no kernel)" : kernel);
  std::sort(listed.begin(), listed.end());
  CHECK(listed == kernels);
  // The name of the file alone, without the scratch folder's path.
  CHECK(about["base_name"] == "base.json");

  for (const std::string question : {"", "group_by=phase&kind=exchange&limit=5"}) {
    // The command takes the base first and the profile second, while the server was given the
    // profile first and the base through --compare.
    std::vector<std::string> arguments{"diff", base, profile, "--format", "json"};
    // The options here repeat the question by hand, so a change to one must be made to the other.
    if (!question.empty()) {
      arguments.insert(arguments.end(),
                       {"--group-by", "phase", "--kind", "exchange", "--limit", "5"});
    }
    const auto expected = run_program(arguments);
    REQUIRE(expected.status == 0);
    const auto compared = server.ask("/api/diff", question);
    REQUIRE(compared);
    CHECK(compared->status == 200);
    CHECK(compared->body == expected.out);
  }
  // `sample_limit` is valid for /api/query, but a comparison must refuse it instead of ignoring
  // it.
  const auto with_samples = server.ask("/api/diff", "sample_limit=3");
  REQUIRE(with_samples);
  CHECK(with_samples->status == 400);
}

// Each signal gets its own server, which answers a request first, so the signal reaches a process
// that has already done work. Status 0 means it exited by itself; a process killed by the signal
// would not have one.
TEST_CASE("serve ends cleanly on SIGINT and SIGTERM") {
  for (const int signal : {SIGTERM, SIGINT}) {
    Server server({example("generated.json")});
    REQUIRE(server.listening());
    REQUIRE(server.ask("/api/query")->status == 200);
    CHECK(server.stop(signal) == 0);
  }
}

TEST_CASE("serve refuses a bad profile before listening, and a port in use") {
  ScratchDirectory scratch;
  // The object breaks off after a comma, so the failure is one of parsing and not of a missing
  // file.
  const std::string broken = scratch.write("broken.json", "{\"clock_hz\": 1,");
  // Port 0 lets the system choose a free port, so a busy port can't be the cause of this failure.
  const auto refused = run_program({"serve", broken, "--port", "0"});
  CHECK(refused.status == 2);
  CHECK(refused.out.empty());
  CHECK(refused.err.find("broken.json") != std::string::npos);

  Server first({example("generated.json")});
  REQUIRE(first.listening());
  // The port lies between the last colon and "/?". With the colon at 16 and "/?" at 21, this takes
  // 21 - 16 - 1 = 4 characters from 17. rfind is needed because the scheme has a colon of its own.
  const std::string port = first.url().substr(first.url().rfind(':') + 1,
                                              first.url().find("/?") - first.url().rfind(':') - 1);
  // `first` is still running and holds the port. The status is 1 here, against 2 for a bad profile
  // or a bad option.
  const auto taken = run_program({"serve", example("generated.json"), "--port", port});
  CHECK(taken.status == 1);
  CHECK(taken.out.empty());
  CHECK(taken.err.find("127.0.0.1:" + port) != std::string::npos);

  // Another address than a loopback one is allowed, with a warning.
  Server open({example("generated.json"), "--host", "0.0.0.0"});
  REQUIRE(open.listening());
  // Stopped before its error output is read, so all that the process wrote is there to search.
  CHECK(open.stop(SIGTERM) == 0);
  CHECK(open.error_text().find("warning: --host 0.0.0.0 is not a loopback address") !=
        std::string::npos);

  // 70000 is above 65535, the highest TCP port. It must be refused and not cut to 16 bits, which
  // would give 4464.
  const auto bad_port = run_program({"serve", example("generated.json"), "--port", "70000"});
  CHECK(bad_port.status == 2);
  CHECK(bad_port.err.find("--port") != std::string::npos);
}

TEST_CASE("serve answers /api/balance with balance's JSON, and 400 for its bad values") {
  ScratchDirectory scratch;
  const std::string other = scratch.path() / "other.qprof";
  REQUIRE(run_program({"generate", "--tiles", "80", "--samples-per-tile", "1000", "--seed", "5",
                       "-o", other})
              .status == 0);
  // Two files, so the balance too is computed over profiles read as one.
  const std::vector<std::string> files{other, example("generated.json")};
  Server server(files);
  REQUIRE(server.listening());
  const std::vector<std::vector<std::pair<std::string, std::string>>> questions = {
      {},
      {{"group_by", "tile"}, {"sort_by", "held"}, {"limit", "3"}},
      {{"kind", "compute"}, {"tiles", "0-9"}, {"sort_by", "balance"}, {"reverse", "true"}},
      {{"from_", "1us"}, {"to", "3us"}, {"clip", "true"}, {"group_by", "phase"}},
  };
  for (const auto& question : questions) {
    std::vector<std::string> arguments{"balance"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    arguments.insert(arguments.end(), {"--format", "json"});
    const std::vector<std::string> options = command_options(question);
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto expected = run_program(arguments);
    INFO(quarn_cli_test::command_line(arguments));
    REQUIRE(expected.status == 0);
    const auto answer = server.ask("/api/balance", encoded(question));
    REQUIRE(answer);
    CHECK(answer->status == 200);
    CHECK(answer->body == expected.out);
  }
  // `sort_by=idel` is a misspelt value, `sample_limit=3` a parameter that /api/query takes and
  // this route doesn't, and `limit=x` is not a number.
  for (const std::string bad : {"sort_by=idel", "sample_limit=3", "limit=x"}) {
    const auto answer = server.ask("/api/balance", bad);
    REQUIRE(answer);
    CHECK(answer->status == 400);
    // The part before '=' is the name the error must contain: "sort_by" from "sort_by=idel".
    CHECK(answer->body.find(bad.substr(0, bad.find('='))) != std::string::npos);
  }
}

TEST_CASE("serve bins the balance's busy cells exactly, and opens one occurrence") {
  Server server({example("generated.json")});
  REQUIRE(server.listening());
  // The REQUIREs throw out of the helper and end the test case, so callers can use the returned
  // JSON without checking the status again.
  const auto get = [&](const std::string& path, const std::string& parameters) {
    const auto answer = server.ask(path, parameters);
    REQUIRE(answer);
    INFO(path << "?" << parameters << ": " << answer->body);
    REQUIRE(answer->status == 200);
    return json::parse(answer->body);
  };
  // Shared by the requests whose numbers are compared below, so that they describe the same
  // samples.
  const std::string filter = "kind=compute";
  // Sorting by phase puts the occurrences in the order of the matrix's columns. The loops below
  // use one index for both, so another order would compare unrelated occurrences.
  const json balance = get("/api/balance", filter + "&sort_by=phase");
  const json occurrences = balance["occurrences"];
  // As many bins as tiles and occurrences: a cell is one tile in one occurrence.
  const json cells = get("/api/balance/matrix", filter + "&tile_bins=1024&occurrence_bins=1024");
  // These sizes show that no bin was merged: more bins were asked for than there are tiles or
  // occurrences, and one each came back. The loops rely on it when they index by column.
  REQUIRE(cells["occurrences"] == occurrences.size());
  REQUIRE(cells["occurrence_bins"].size() == occurrences.size());
  REQUIRE(cells["tile_bins"].size() == balance["balance"]["tiles"]);
  // Indexed by tile first and occurrence second. It refers into `cells`, which must stay alive and
  // unchanged.
  const json& busy = cells["busy_cycles"];
  for (std::size_t column = 0; column < occurrences.size(); ++column) {
    const json& bin = cells["occurrence_bins"][column];
    CHECK(bin["first_phase"] == occurrences[column]["phase"]);
    CHECK(bin["first_epoch"] == occurrences[column]["epoch"]);
    CHECK(bin["held_cycles"] == occurrences[column]["held_cycles"]);
    CHECK(bin["idle_cycles"] == occurrences[column]["idle_cycles"]);
    // The busy cycles of all tiles in one column must add up to the work that /api/balance reports
    // for that occurrence, which ties the two routes together.
    std::uint64_t work = 0;
    for (const json& row : busy) work += row[column].get<std::uint64_t>();
    CHECK(work == occurrences[column]["work_cycles"]);
  }
  // An occurrence's tiles are the cells of its column; its samples are the holder's there.
  for (std::size_t column = 0; column < 3 && column < occurrences.size(); ++column) {
    const json& row = occurrences[column];
    // dump() writes the JSON numbers as digits for the query. The sample limit must be no smaller
    // than the holder's number of samples, or the sum at the end of this loop would fall short.
    const json one =
        get("/api/balance/occurrence", filter + "&phase=" + row["phase"].dump() +
                                           "&epoch=" + row["epoch"].dump() + "&sample_limit=500");
    CHECK(one["holder"] == row["holder"]);
    CHECK(one["held_cycles"] == row["held_cycles"]);
    REQUIRE(one["tiles"].size() == cells["tile_bins"].size());
    for (const json& tile : one["tiles"]) {
      // Tiles are matched by number and not by position, since the two answers need not list them
      // in the same order. With one tile in each bin, `first_tile` is the tile itself.
      for (std::size_t place = 0; place < cells["tile_bins"].size(); ++place) {
        if (cells["tile_bins"][place]["first_tile"] == tile["physical_tile"])
          CHECK(busy[place][column] == tile["busy_cycles"]);
      }
    }
    std::uint64_t listed = 0;
    // Starting at the largest value lets the first sample pass. After that each duration may equal
    // the one before but not exceed it: longest first, ties allowed.
    std::uint64_t previous = UINT64_MAX;
    for (const json& sample : one["samples"]) {
      CHECK(sample["physical_tile"] == row["holder"]);
      CHECK(sample["phase"] == row["phase"]);
      CHECK(sample["epoch"] == row["epoch"]);
      CHECK(sample["kind"] == "compute");
      CHECK(sample["duration"].get<std::uint64_t>() <= previous);
      previous = sample["duration"].get<std::uint64_t>();
      listed += previous;
    }
    // Every one of the holder's samples listed: they sum to its held cycles.
    CHECK(listed == row["held_cycles"]);
  }
  // Bins that split tiles and occurrences unevenly sum the cells they cover.
  const json binned = get("/api/balance/matrix", filter + "&tile_bins=3&occurrence_bins=7");
  REQUIRE(binned["tile_bins"].size() == 3);
  REQUIRE(binned["occurrence_bins"].size() == 7);
  // Each bin reports how many tiles it covers, not where the next one starts, so the start is a
  // running sum: bins of 2, 1 and 1 tiles would start at 0, 2 and 3.
  std::size_t first_tile = 0;
  for (std::size_t row = 0; row < 3; ++row) {
    const std::size_t tiles = binned["tile_bins"][row]["tiles"];
    // Begins again at 0 for each row, because all rows share the same occurrence bins.
    std::size_t first_occurrence = 0;
    for (std::size_t column = 0; column < 7; ++column) {
      const std::size_t count = binned["occurrence_bins"][column]["occurrences"];
      std::uint64_t sum = 0;
      for (std::size_t t = first_tile; t < first_tile + tiles; ++t) {
        for (std::size_t o = first_occurrence; o < first_occurrence + count; ++o)
          sum += busy[t][o].get<std::uint64_t>();
      }
      // The expected value is added up from the one-tile, one-occurrence cells checked above, so
      // the binning is tested against numbers already tied to the balance.
      CHECK(binned["busy_cycles"][row][column] == sum);
      first_occurrence += count;
    }
    // The widths must add up to the whole, so no occurrence is left out at the end or counted
    // beyond it. The check after the loop does the same for tiles.
    CHECK(first_occurrence == occurrences.size());
    first_tile += tiles;
  }
  CHECK(first_tile == cells["tile_bins"].size());

  // One refused request: the status expected and a text that its answer must contain.
  struct Bad {
    const char* path;
    const char* parameters;
    int status;
    const char* named;
  };
  // Some limits concern the values together: 1024 by 1024 bins was accepted above, while 2048 by
  // 1024 is refused. Epoch 4294967296 is 2^32, one past the largest 32-bit unsigned value, and
  // must not wrap to 0. Phase 4000000 is well formed but has no occurrence in this profile, hence
  // 404 and not 400.
  for (const Bad& bad : std::vector<Bad>{
           {"/api/balance/matrix", "tile_bins=0", 400, "tile_bins"},
           {"/api/balance/matrix", "occurrence_bins=4097", 400, "occurrence_bins"},
           {"/api/balance/matrix", "occurrence_bins=ten", 400, "occurrence_bins"},
           {"/api/balance/matrix", "tile_bins=2048&occurrence_bins=1024", 400, "tile_bins"},
           {"/api/balance/matrix", "tile_bins=2&tile_bins=3", 400, "tile_bins"},
           {"/api/balance/matrix", "sort_by=idel", 400, "sort_by"},
           {"/api/balance/matrix", "sample_limit=3", 400, "sample_limit"},
           {"/api/balance/matrix", "bins=3", 400, "bins: not a parameter of this route"},
           {"/api/balance/occurrence", "occurrence=1/0", 400, "phase, epoch and sample_limit"},
           {"/api/balance/occurrence", "phase=1", 400, "epoch"},
           {"/api/balance/occurrence", "phase=-1&epoch=0", 400, "phase"},
           {"/api/balance/occurrence", "phase=1&epoch=4294967296", 400, "epoch"},
           {"/api/balance/occurrence", "phase=1&epoch=0&sample_limit=x", 400, "sample_limit"},
           {"/api/balance/occurrence", "phase=1&epoch=0&percentiles=50", 400, "percentiles"},
           {"/api/balance/occurrence", "phase=1&phase=2&epoch=0", 400, "phase"},
           {"/api/balance/occurrence", "phase=4000000&epoch=0", 404, "phase 4000000 epoch 0"},
       }) {
    const auto answer = server.ask(bad.path, bad.parameters);
    REQUIRE(answer);
    // Placed after the REQUIRE because it reads the answer's body.
    INFO(bad.path << "?" << bad.parameters << ": " << answer->body);
    CHECK(answer->status == bad.status);
    CHECK(answer->body.find(bad.named) != std::string::npos);
  }
}
