/*
 * Implements the order book over two price-keyed multimaps, bids and asks, with FNextOrder
 * numbering every placed order. Match repeatedly trades the best bid against the best ask and sets
 * FLastPrice; Simulate and Watch both go through Run, which walks FLastPrice tick by tick. Match
 * and Run call the client's listener between steps.
 */
#include "OrderBook.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace orderbook {

namespace {

// Together these cap one Simulate or Watch at 10,000 ticks one second apart, about 2.8 hours of
// sleep.
constexpr std::int32_t kMaxTicks = 10'000;
constexpr std::int32_t kMaxIntervalMs = 1'000;

// Four decimal places, rounded to nearest: 101.25 becomes 1,012,500.
TCurrency ToCurrency(double price) { return {static_cast<std::int64_t>(std::llround(price * 10'000))}; }

}  // namespace

void TOrderBook::Describe(ss::kit::TMembers<TOrderBook>& members) {
  members.Method<&TOrderBook::Place>(1, "Place", {"side", "price", "quantity"})
      .Method<&TOrderBook::PlaceMany>(2, "PlaceMany", {"side", "prices", "quantities"})
      .Method<&TOrderBook::Cancel>(3, "Cancel", {"order"})
      .Method<&TOrderBook::OrderCount>(4, "OrderCount")
      .Method<&TOrderBook::Spread>(5, "Spread", {"bid", "ask"})
      .Method<&TOrderBook::Prices>(6, "Prices", {"side"})
      .Method<&TOrderBook::Summary>(7, "Summary")
      .Method<&TOrderBook::Match>(8, "Match", {"listener"})
      .Method<&TOrderBook::Publish>(9, "Publish", {"listener"})
      .Method<&TOrderBook::Simulate>(10, "Simulate", {"ticks", "intervalMs"})
      .Method<&TOrderBook::Watch>(11, "Watch", {"ticks", "intervalMs", "listener"})
      .Property<&TOrderBook::Symbol, &TOrderBook::SetSymbol>(20, "Symbol")
      .Property<&TOrderBook::Opened, &TOrderBook::SetOpened>(21, "Opened")
      .Property<&TOrderBook::Halted, &TOrderBook::SetHalted>(22, "Halted")
      .Property<&TOrderBook::Decimals, &TOrderBook::SetDecimals>(23, "Decimals")
      .Property<&TOrderBook::Lot, &TOrderBook::SetLot>(24, "Lot")
      .Property<&TOrderBook::LastPrice>(25, "LastPrice");
}

// Only the exact lowercase words match; "Buy" or an empty string throws.
TOrderBook::TSide& TOrderBook::SideOf(const std::string& side) {
  if (side == "buy") return FBids;
  if (side == "sell") return FAsks;
  throw ss::kit::EMethodError("Side must be \"buy\" or \"sell\", not \"" + side + "\"");
}

std::int32_t TOrderBook::Place(const std::string& side, double price, std::int32_t quantity) {
  TSide& book = SideOf(side);
  // Checked after SideOf, so a bad side word is reported even while trading is halted.
  if (FHalted) throw ss::kit::EMethodError("Trading in " + FSymbol + " is halted");
  // Written as !(price > 0) so that NaN, which fails every comparison, is refused too.
  if (quantity <= 0 || !(price > 0)) throw ss::kit::EMethodError("An order needs a positive price and quantity");
  // A multimap puts a new order after existing ones at the same price, so the oldest stays first.
  book.emplace(price, TOrder{FNextOrder, quantity});
  return FNextOrder++;
}

std::int32_t TOrderBook::PlaceMany(const std::string& side, const std::vector<double>& prices,
                                   const std::vector<std::int32_t>& quantities) {
  if (prices.size() != quantities.size()) throw ss::kit::EMethodError("Each price needs one quantity");
  // Orders go in one by one through Place; if one is refused, the earlier ones stay in the book
  // and nothing is returned.
  for (std::size_t i = 0; i < prices.size(); ++i) Place(side, prices[i], quantities[i]);
  return static_cast<std::int32_t>(prices.size());
}

void TOrderBook::Cancel(std::int32_t order) {
  for (TSide* book : {&FBids, &FAsks}) {
    for (auto it = book->begin(); it != book->end(); ++it) {
      if (it->second.Number != order) continue;
      book->erase(it);
      return;
    }
  }
  throw ss::kit::EMethodError("No order " + std::to_string(order) + " in the book", 0x80040200);
}

std::int32_t TOrderBook::OrderCount() { return static_cast<std::int32_t>(FBids.size() + FAsks.size()); }

bool TOrderBook::Spread(TCurrency& bid, TCurrency& ask) {
  // When false, bid and ask keep whatever the caller passed in.
  if (FBids.empty() || FAsks.empty()) return false;
  bid = ToCurrency(FBids.rbegin()->first);
  ask = ToCurrency(FAsks.begin()->first);
  return true;
}

std::vector<double> TOrderBook::Prices(const std::string& side) {
  std::vector<double> prices;
  const TSide& book = SideOf(side);
  // Bids are read from the highest key down and asks from the lowest up, so both lists start at
  // the best price.
  if (&book == &FBids) {
    for (auto it = book.rbegin(); it != book.rend(); ++it) prices.push_back(it->first);
  } else {
    for (const auto& [price, order] : book) prices.push_back(price);
  }
  return prices;
}

std::vector<TVariant> TOrderBook::Summary() {
  const double bestBid = FBids.empty() ? 0.0 : FBids.rbegin()->first;
  return {ss::kit::ToVariant(FSymbol), ss::kit::ToVariant(OrderCount()), ss::kit::ToVariant(bestBid),
          ss::kit::ToVariant(FOpened), ss::kit::ToVariant(FHalted)};
}

std::int32_t TOrderBook::Match(TCallback listener) {
  std::int32_t trades = 0;
  // Crossing means the highest bid is at or above the lowest ask; each pass trades the smaller of
  // the two front quantities.
  while (!FBids.empty() && !FAsks.empty() && FBids.rbegin()->first >= FAsks.begin()->first) {
    auto bid = std::prev(FBids.end());
    auto ask = FAsks.begin();
    const std::int32_t quantity = std::min(bid->second.Quantity, ask->second.Quantity);
    // Trades at the ask's price: bid 101 against ask 100 trades at 100.
    const double price = ask->first;
    bid->second.Quantity -= quantity;
    ask->second.Quantity -= quantity;
    // Only an emptied order leaves the book: bid 10 against ask 4 trades 4, removes the ask and
    // leaves the bid at 6 for the next pass.
    if (bid->second.Quantity == 0) FBids.erase(bid);
    if (ask->second.Quantity == 0) FAsks.erase(ask);
    FLastPrice = price;
    ++trades;
    // The client hears of the trade before the next one is made; it may
    // call this book again meanwhile (Publish, for instance).
    listener.Call("OnTrade", price, quantity);
  }
  return trades;
}

void TOrderBook::Publish(TCallback listener) {
  TCurrency bid, ask;
  if (!Spread(bid, ask)) return;
  listener.Call("OnQuote", bid, ask);
}

double TOrderBook::Run(std::int32_t ticks, std::int32_t intervalMs, const TCallback* listener) {
  // Refused before any tick, so FLastPrice is unchanged on error.
  if (ticks < 0 || ticks > kMaxTicks || intervalMs < 0 || intervalMs > kMaxIntervalMs) {
    throw ss::kit::EMethodError("Simulate takes up to " + std::to_string(kMaxTicks) + " ticks, up to " +
                                std::to_string(kMaxIntervalMs) + " ms apart");
  }
  for (std::int32_t tick = 1; tick <= ticks; ++tick) {
    // A walk that repeats for the same start: up, up, down, ...
    FLastPrice += (tick % 3 == 0 ? -0.05 : 0.05);
    if (listener != nullptr) listener->Call("OnTick", tick, FLastPrice);
    // Sleeps after every tick, the last included, so a call lasts about ticks times intervalMs.
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  return FLastPrice;
}

double TOrderBook::Simulate(std::int32_t ticks, std::int32_t intervalMs) { return Run(ticks, intervalMs, nullptr); }

double TOrderBook::Watch(std::int32_t ticks, std::int32_t intervalMs, TCallback listener) {
  return Run(ticks, intervalMs, &listener);
}

}  // namespace orderbook

SOCKETSERVER_KIT_LIBRARY(orderbook::TOrderBook)
