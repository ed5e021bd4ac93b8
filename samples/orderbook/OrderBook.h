// Samples.OrderBook: an order book for one instrument, kept in memory, as a
// class clients create and call over a socket connection.
//
// Each client's object is its own book; its calls come on the thread of
// that client's connection, one at a time, so the book needs no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <socketserver/kit/Library.h>

namespace orderbook {

using ss::kit::TCallback;
using ss::kit::TCurrency;
using ss::kit::TDate;
using ss::kit::TVariant;

class TOrderBook : public ss::kit::TServerObject<TOrderBook> {
 public:
  static ss::kit::TClassInfo Class() {
    return {"Samples.OrderBook", "{8C7C1E52-3F4A-4B8E-9C1D-5A2B6E0F7101}", "Order book kept in memory",
            ss::kit::TThreading::Apartment};
  }
  static void Describe(ss::kit::TMembers<TOrderBook>& members);

  // An order to buy ("buy") or sell ("sell"); returns its number.
  std::int32_t Place(const std::string& side, double price, std::int32_t quantity);
  // Several orders of one side at once: prices[i] for quantities[i].
  std::int32_t PlaceMany(const std::string& side, const std::vector<double>& prices,
                         const std::vector<std::int32_t>& quantities);
  // Takes an order off the book; an unknown number is an error.
  void Cancel(std::int32_t order);
  std::int32_t OrderCount();
  // The best prices (in currency) through its arguments; false when a side is empty.
  bool Spread(TCurrency& bid, TCurrency& ask);
  // The prices of one side, best first.
  std::vector<double> Prices(const std::string& side);
  // Symbol, order count, best bid, opening time and halted flag, in one array.
  std::vector<TVariant> Summary();
  // Trades every crossing bid and ask, telling listener.OnTrade(price,
  // quantity) of each; returns how many trades there were.
  std::int32_t Match(TCallback listener);
  // Tells listener.OnQuote(bid, ask) the best prices now.
  void Publish(TCallback listener);
  // Moves the last price for `ticks` steps, `intervalMs` apart; returns it.
  double Simulate(std::int32_t ticks, std::int32_t intervalMs);
  // The same, telling listener.OnTick(tick, price) at every step.
  double Watch(std::int32_t ticks, std::int32_t intervalMs, TCallback listener);

  std::string Symbol() { return FSymbol; }
  void SetSymbol(const std::string& symbol) { FSymbol = symbol; }
  TDate Opened() { return FOpened; }
  void SetOpened(TDate opened) { FOpened = opened; }
  bool Halted() { return FHalted; }
  void SetHalted(bool halted) { FHalted = halted; }
  std::uint8_t Decimals() { return FDecimals; }
  void SetDecimals(std::uint8_t decimals) { FDecimals = decimals; }
  std::int16_t Lot() { return FLot; }
  void SetLot(std::int16_t lot) { FLot = lot; }
  float LastPrice() { return static_cast<float>(FLastPrice); }

 private:
  struct TOrder {
    std::int32_t Number;
    std::int32_t Quantity;
  };
  // price -> orders at that price, oldest first.
  using TSide = std::multimap<double, TOrder>;

  TSide& SideOf(const std::string& side);
  double Run(std::int32_t ticks, std::int32_t intervalMs, const TCallback* listener);

  TSide FBids;
  TSide FAsks;
  std::int32_t FNextOrder = 1;
  std::string FSymbol = "XYZ";
  TDate FOpened;
  bool FHalted = false;
  std::uint8_t FDecimals = 2;
  std::int16_t FLot = 100;
  double FLastPrice = 100.0;
};

}  // namespace orderbook
