#!/usr/bin/env escript
%% SPDX-License-Identifier: MIT
%% Prints call records encoded by Erlang's asn1: one line per record, its BER in hex, a
%% tab, its JER. CallRecords is compiled for BER and CallRecordsJ (the same module under
%% another name) for JER.
-include("CallRecords.hrl").

main([Count]) ->
    rand:seed(exsss, {21, 21, 21}),
    [line(record(I)) || I <- lists:seq(1, list_to_integer(Count))],
    ok.

line(R) ->
    {ok, Ber} = 'CallRecords':encode('CallRecord', R),
    {ok, Jer} = 'CallRecordsJ':encode('CallRecord', R),
    io:format("~s\t~s~n", [binary:encode_hex(iolist_to_binary(Ber)), Jer]).

maybe(V) -> case rand:uniform(3) of 1 -> asn1_NOVALUE; _ -> V end.
octets(N) -> << <<(rand:uniform(256) - 1)>> || _ <- lists:seq(1, N) >>.
location() -> #'Location'{lac = octets(2), cellId = maybe(octets(2))}.
pick(L) -> lists:nth(rand:uniform(length(L)), L).

record(I) ->
    #'CallRecord'{
        recordType = pick([moCall, mtCall, roaming, forward]),
        servedIMSI = maybe(octets(8)),
        servedMSISDN = maybe(octets(7)),
        callingNumber = maybe(octets(6)),
        calledNumber = maybe(octets(1 + rand:uniform(19))),
        recordingEntity = maybe(octets(5)),
        location = maybe(location()),
        changeOfLocation = maybe([location() || _ <- lists:seq(1, rand:uniform(3))]),
        basicService = maybe(pick([{teleservice, octets(1)}, {bearerService, octets(1)}])),
        supplServices = maybe([#'SupplService'{code = octets(1),
                                               action = maybe(pick([registration, invocation]))}
                               || _ <- lists:seq(1, rand:uniform(2))]),
        seizureTime = maybe(octets(9)),
        answerTime = maybe(octets(9)),
        releaseTime = maybe(octets(9)),
        callDuration = rand:uniform(4294967296) - 1,
        causeForTerm = maybe(pick([0, 1, 3, 17, -5])),
        diagnostics = maybe(pick([{gsm0408Cause, rand:uniform(127)},
                                  {networkSpecific, -rand:uniform(1 bsl 70)},
                                  {manufacturer, octets(3)}])),
        sequenceNumber = maybe(I * 1000000007),
        serviceFlags = maybe(pick([<<1:1, 0:1, 1:1>>, <<0:1, 1:1, 0:1, 1:1>>, <<>>])),
        chargedParty = maybe(pick([calling, called, none])),
        operatorName = maybe(pick([<<"Télé \"Nord\""/utf8>>, <<"Ops">>]))}.
