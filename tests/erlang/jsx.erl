%% SPDX-License-Identifier: MIT
%% The one function of a JSON library that the JER encoders Erlang's asn1 generates call
%% (jsx:encode/1), for a machine without one: JSON text of the terms those encoders build.
-module(jsx).
-export([encode/1]).

encode(Term) -> iolist_to_binary(value(Term)).

value(true) -> <<"true">>;
value(false) -> <<"false">>;
value(null) -> <<"null">>;
value(A) when is_atom(A) -> string(atom_to_binary(A, utf8));
value(I) when is_integer(I) -> integer_to_binary(I);
value(F) when is_float(F) -> float_to_binary(F, [short]);
value(B) when is_binary(B) -> string(B);
value(M) when is_map(M) -> object(maps:to_list(M));
value([{K, _} | _] = L) when is_binary(K); is_atom(K) -> object(L);
value(L) when is_list(L) -> [$[, join([value(X) || X <- L]), $]].

object(L) -> [${, join([[string(K), $:, value(V)] || {K, V} <- L]), $}].

join([]) -> [];
join([H | T]) -> [H | [[$,, X] || X <- T]].

string(A) when is_atom(A) -> string(atom_to_binary(A, utf8));
string(B) -> [$", << <<(escape(C))/binary>> || <<C>> <= B >>, $"].

escape($") -> <<"\\\"">>;
escape($\\) -> <<"\\\\">>;
escape(C) when C < 32 -> iolist_to_binary(io_lib:format("\\u~4.16.0b", [C]));
escape(C) -> <<C>>.
