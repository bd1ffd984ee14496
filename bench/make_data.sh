#!/usr/bin/env bash
# Makes the benchmark input bench/data/speech_60min.mp3: 60 minutes of synthetic Brazilian
# Portuguese speech (espeak-ng), 44.1 kHz stereo MP3 at 128 kb/s, with pauses of 0.2 to 2 s
# between phrases and light pink noise under everything. Every choice comes from a fixed seed,
# so the same packages give the same file. The file is cached: run again with --force to remake.
# Usage: bench/make_data.sh [--force]
set -euo pipefail
cd "$(dirname "$0")"
out=data/speech_60min.mp3
minutes=60
seed=20240611

if [ "${1:-}" != --force ] && [ -s "$out" ]; then
  echo "$out: already made (--force to remake)"
  exit 0
fi
for tool in espeak-ng ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "make_data.sh: $tool is needed" >&2; exit 1; }
done
mkdir -p data
work=$(mktemp -d data/.make.XXXXXX)
trap 'rm -rf "$work"' EXIT

sentences=(
  "Bom dia a todos, hoje vamos falar sobre a história da nossa cidade."
  "A primeira parte da aula trata dos números primos e de suas propriedades."
  "Se você gostou deste episódio, compartilhe com os seus amigos."
  "O mercado abriu em alta nesta manhã, puxado pelas empresas de tecnologia."
  "Agora eu vou ler um trecho do livro, prestem atenção nos detalhes."
  "Na semana passada recebemos muitas perguntas, e vamos responder algumas."
  "A receita leva farinha, ovos, açúcar e uma pitada de sal."
  "Quando a chuva chegou, os agricultores já tinham colhido quase tudo."
  "Lembrem que a prova será na próxima terça-feira, às oito horas."
  "Esse é um ponto importante, então vou repetir com calma."
  "O time jogou bem no primeiro tempo, mas cansou no final."
  "Vamos ouvir agora a opinião de quem trabalha na área há vinte anos."
  "A água ferve a cem graus ao nível do mar."
  "Obrigado pela presença de vocês, e até a próxima semana."
  "Muitos ouvintes escreveram dizendo que preferem episódios mais curtos."
  "O estudo mostrou que dormir bem melhora a memória e a atenção."
  "Na estrada, o trânsito estava lento por causa das obras."
  "Antes de continuar, quero agradecer aos nossos apoiadores."
  "A pergunta de hoje é simples: o que você faria com mais tempo livre?"
  "Os resultados serão publicados no site até o fim do mês."
  "Ele contou que aprendeu a tocar violão ouvindo o rádio."
  "Para resolver a equação, isolamos a variável do lado esquerdo."
  "O museu reabre no sábado com uma exposição sobre o litoral."
  "Fiquem atentos, porque o próximo bloco traz uma entrevista exclusiva."
)
voices=("150 40" "170 55" "135 65")

# A small linear congruential generator, so that the sequence does not depend on the shell.
state=$seed
next_random() {
  state=$(( (state * 1103515245 + 12345) % 2147483648 ))
  random=$(( state / 65536 ))
}

# Phrases: every sentence in every voice, trimmed of the synthesizer's own leading and trailing
# silence, as 44.1 kHz stereo PCM so that the concat demuxer can join them without re-timing.
echo "speaking ${#sentences[@]} sentences in ${#voices[@]} voices..."
phrases=()
phrase_ms=()
n=0
trim="silenceremove=start_periods=1:start_threshold=-60dB,areverse,silenceremove=start_periods=1:start_threshold=-60dB,areverse"
for sentence in "${sentences[@]}"; do
  for voice in "${voices[@]}"; do
    read -r speed pitch <<<"$voice"
    file=$(printf 'phrase_%03d.wav' "$n")
    espeak-ng -v pt-br -s "$speed" -p "$pitch" -w "$work/raw.wav" "$sentence"
    ffmpeg -v error -y -i "$work/raw.wav" -af "$trim" -ar 44100 -ac 2 -c:a pcm_s16le "$work/$file"
    seconds=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$work/$file")
    phrases+=("$file")
    phrase_ms+=("$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 }')")
    n=$((n + 1))
  done
done

# The running order: a random phrase, then a random pause of 0.2 to 2.0 s (in steps of 10 ms,
# each length made once as its own file: cutting one long pause in the concat list would keep
# whole packets and drift), until the hour is full.
total=0
target_ms=$((minutes * 60 * 1000))
count=0
: >"$work/list.txt"
while [ "$total" -lt "$target_ms" ]; do
  next_random
  i=$((random % n))
  next_random
  pause=$((200 + 10 * (random % 181)))
  pause_file="pause_${pause}.wav"
  if [ ! -f "$work/$pause_file" ]; then
    ffmpeg -v error -y -f lavfi -i "anullsrc=r=44100:cl=stereo" \
      -t "$((pause / 1000)).$(printf '%03d' $((pause % 1000)))" -c:a pcm_s16le "$work/$pause_file"
  fi
  printf "file '%s'\nfile '%s'\n" "${phrases[$i]}" "$pause_file" >>"$work/list.txt"
  total=$((total + phrase_ms[i] + pause))
  count=$((count + 1))
done
echo "$count phrases; encoding ${minutes} minutes of MP3..."

ffmpeg -v error -y -f concat -safe 0 -i "$work/list.txt" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.003:seed=$seed:sample_rate=44100" \
  -filter_complex "[1]pan=stereo|c0=c0|c1=c0[noise];[0][noise]amix=inputs=2:duration=first:normalize=0" \
  -t $((minutes * 60)) -ar 44100 -ac 2 -c:a libmp3lame -b:a 128k -map_metadata -1 \
  -fflags +bitexact -flags:a +bitexact "$work/out.mp3"
mv "$work/out.mp3" "$out"
echo "$out: $(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$out") s"
