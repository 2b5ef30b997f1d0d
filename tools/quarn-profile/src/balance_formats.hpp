// The table and the CSV of a balance answer (its JSON is quarn_balance/balance_json.hpp).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quarn_balance/balance.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_cli {

// The list that `balance --format csv` writes.
enum class BalanceRows { Occurrences, Holders, Groups };

struct BalanceRowsName {
  BalanceRows value;
  std::string_view option;  // --rows
};

inline constexpr std::array<BalanceRowsName, 3> balance_rows_names = {{
    {BalanceRows::Occurrences, "occurrences"},
    {BalanceRows::Holders, "holders"},
    {BalanceRows::Groups, "groups"},
}};

// Renders the query's totals and the run's balance, then the occurrences, the holders and
// the critical groups as aligned columns; `question` titles the groups' name column.
std::string format_balance_table(const quarn_balance::BalanceReport& answer,
                                 const quarn_profile::Query& question);
// Renders one list as CSV, its columns named as the JSON members; a group's dimensions each
// get a column, as `query`'s CSV writes them.
std::string format_balance_csv(const quarn_balance::BalanceReport& answer, BalanceRows rows);

}  // namespace quarn_cli
