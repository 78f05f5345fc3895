//+------------------------------------------------------------------+
//| SolvaneBridgeRecords.mqh                                         |
//| Part of SolvaneBridge.mq5 (kept beside it, included by it): the  |
//| terminal's records as the JSON objects of the protocol.          |
//+------------------------------------------------------------------+
//+------------------------------------------------------------------+
//| Records: one function per record of docs/bridge-protocol.md      |
//+------------------------------------------------------------------+
string TerminalInfoJson()
  {
   // Orders go through only while the terminal's Algo Trading switch, this Advisor's own "Allow Algo
   // Trading" permission, the account's permission to trade (off for a login with the investor
   // password) and its permission to trade by Expert Advisors are all on.
   bool trade_allowed = TerminalInfoInteger(TERMINAL_TRADE_ALLOWED) != 0 && MQLInfoInteger(MQL_TRADE_ALLOWED) != 0 &&
                        AccountInfoInteger(ACCOUNT_TRADE_ALLOWED) != 0 && AccountInfoInteger(ACCOUNT_TRADE_EXPERT) != 0;
   return "{" + F("connected", B(TerminalInfoInteger(TERMINAL_CONNECTED) != 0)) + "," +
          F("trade_allowed", B(trade_allowed)) + "," +
          F("path", J(TerminalInfoString(TERMINAL_PATH))) + "," +
          F("name", J(TerminalInfoString(TERMINAL_NAME))) + "}";
  }

string AccountInfoJson()
  {
   return "{" + F("login", L(AccountInfoInteger(ACCOUNT_LOGIN))) + "," +
          FR("balance", AccountInfoDouble(ACCOUNT_BALANCE)) + "," +
          FR("equity", AccountInfoDouble(ACCOUNT_EQUITY)) + "," +
          FR("margin", AccountInfoDouble(ACCOUNT_MARGIN)) + "," +
          FR("margin_free", AccountInfoDouble(ACCOUNT_MARGIN_FREE)) + "," +
          F("leverage", L(AccountInfoInteger(ACCOUNT_LEVERAGE))) + "," +
          F("currency", J(AccountInfoString(ACCOUNT_CURRENCY))) + "," +
          FR("profit", AccountInfoDouble(ACCOUNT_PROFIT)) + "," +
          FR("margin_level", AccountInfoDouble(ACCOUNT_MARGIN_LEVEL)) + "," +
          F("margin_mode", L(AccountInfoInteger(ACCOUNT_MARGIN_MODE))) + "," +
          FR("margin_so_so", AccountInfoDouble(ACCOUNT_MARGIN_SO_SO)) + "}";
  }

string SymbolInfoJson(const string name)
  {
   return "{" + F("name", J(name)) + "," +
          FR("point", SymbolInfoDouble(name, SYMBOL_POINT)) + "," +
          F("digits", L(SymbolInfoInteger(name, SYMBOL_DIGITS))) + "," +
          FR("volume_min", SymbolInfoDouble(name, SYMBOL_VOLUME_MIN)) + "," +
          FR("volume_max", SymbolInfoDouble(name, SYMBOL_VOLUME_MAX)) + "," +
          FR("volume_step", SymbolInfoDouble(name, SYMBOL_VOLUME_STEP)) + "," +
          FR("trade_contract_size", SymbolInfoDouble(name, SYMBOL_TRADE_CONTRACT_SIZE)) + "," +
          F("filling_mode", L(SymbolInfoInteger(name, SYMBOL_FILLING_MODE))) + "," +
          F("trade_stops_level", L(SymbolInfoInteger(name, SYMBOL_TRADE_STOPS_LEVEL))) + "}";
  }

string TickJson(const MqlTick &tick)
  {
   return "{" + F("time", L((long)tick.time)) + "," + FR("bid", tick.bid) + "," + FR("ask", tick.ask) + "," +
          FR("last", tick.last) + "," + F("time_msc", L(tick.time_msc)) + "}";
  }

string RateJson(const MqlRates &rate)
  {
   return "{" + F("time", L((long)rate.time)) + "," + FR("open", rate.open) + "," + FR("high", rate.high) + "," +
          FR("low", rate.low) + "," + FR("close", rate.close) + "," + F("tick_volume", L(rate.tick_volume)) + "," +
          F("spread", L(rate.spread)) + "," + F("real_volume", L(rate.real_volume)) + "}";
  }

string OrderSendResultJson(const MqlTradeResult &result)
  {
   return "{" + F("retcode", L(result.retcode)) + "," + F("deal", U(result.deal)) + "," +
          F("order", U(result.order)) + "," + FR("volume", result.volume) + "," +
          FR("price", result.price) + "," + FR("bid", result.bid) + "," + FR("ask", result.ask) + "," +
          F("comment", J(result.comment)) + "}";
  }

string TradeOrderJson()   // of the selected order
  {
   return "{" + F("ticket", U((ulong)OrderGetInteger(ORDER_TICKET))) + "," +
          F("symbol", J(OrderGetString(ORDER_SYMBOL))) + "," +
          F("type", L(OrderGetInteger(ORDER_TYPE))) + "," +
          FR("volume_initial", OrderGetDouble(ORDER_VOLUME_INITIAL)) + "," +
          FR("volume_current", OrderGetDouble(ORDER_VOLUME_CURRENT)) + "," +
          FR("price_open", OrderGetDouble(ORDER_PRICE_OPEN)) + "," +
          FR("sl", OrderGetDouble(ORDER_SL)) + "," +
          FR("tp", OrderGetDouble(ORDER_TP)) + "," +
          F("type_time", L(OrderGetInteger(ORDER_TYPE_TIME))) + "," +
          F("type_filling", L(OrderGetInteger(ORDER_TYPE_FILLING))) + "," +
          F("time_setup", L(OrderGetInteger(ORDER_TIME_SETUP))) + "," +
          F("time_expiration", L(OrderGetInteger(ORDER_TIME_EXPIRATION))) + "," +
          F("magic", U((ulong)OrderGetInteger(ORDER_MAGIC))) + "," +
          F("comment", J(OrderGetString(ORDER_COMMENT))) + "}";
  }

string TradePositionJson()   // of the selected position
  {
   return "{" + F("ticket", U((ulong)PositionGetInteger(POSITION_TICKET))) + "," +
          F("symbol", J(PositionGetString(POSITION_SYMBOL))) + "," +
          F("type", L(PositionGetInteger(POSITION_TYPE))) + "," +
          FR("volume", PositionGetDouble(POSITION_VOLUME)) + "," +
          FR("price_open", PositionGetDouble(POSITION_PRICE_OPEN)) + "," +
          FR("sl", PositionGetDouble(POSITION_SL)) + "," +
          FR("tp", PositionGetDouble(POSITION_TP)) + "," +
          FR("price_current", PositionGetDouble(POSITION_PRICE_CURRENT)) + "," +
          FR("profit", PositionGetDouble(POSITION_PROFIT)) + "," +
          F("time", L(PositionGetInteger(POSITION_TIME))) + "," +
          F("magic", U((ulong)PositionGetInteger(POSITION_MAGIC))) + "," +
          F("comment", J(PositionGetString(POSITION_COMMENT))) + "}";
  }

string TradeDealJson(const ulong deal)   // of a deal of the selected history
  {
   return "{" + F("ticket", U(deal)) + "," +
          F("order", U((ulong)HistoryDealGetInteger(deal, DEAL_ORDER))) + "," +
          F("position_id", U((ulong)HistoryDealGetInteger(deal, DEAL_POSITION_ID))) + "," +
          F("symbol", J(HistoryDealGetString(deal, DEAL_SYMBOL))) + "," +
          F("type", L(HistoryDealGetInteger(deal, DEAL_TYPE))) + "," +
          F("entry", L(HistoryDealGetInteger(deal, DEAL_ENTRY))) + "," +
          F("reason", L(HistoryDealGetInteger(deal, DEAL_REASON))) + "," +
          FR("volume", HistoryDealGetDouble(deal, DEAL_VOLUME)) + "," +
          FR("price", HistoryDealGetDouble(deal, DEAL_PRICE)) + "," +
          FR("profit", HistoryDealGetDouble(deal, DEAL_PROFIT)) + "," +
          F("time", L(HistoryDealGetInteger(deal, DEAL_TIME))) + "," +
          F("magic", U((ulong)HistoryDealGetInteger(deal, DEAL_MAGIC))) + "," +
          F("comment", J(HistoryDealGetString(deal, DEAL_COMMENT))) + "," +
          F("time_msc", L(HistoryDealGetInteger(deal, DEAL_TIME_MSC))) + "," +
          FR("commission", HistoryDealGetDouble(deal, DEAL_COMMISSION)) + "," +
          FR("swap", HistoryDealGetDouble(deal, DEAL_SWAP)) + "," +
          FR("sl", HistoryDealGetDouble(deal, DEAL_SL)) + "," +
          FR("tp", HistoryDealGetDouble(deal, DEAL_TP)) + "}";
  }
