// The completion scripts for bash, zsh, fish and PowerShell. Each script sends the words typed
// so far to the program's hidden completion request command and turns the answer (one
// candidate per line, then ":<directive>") into the shell's own completion calls.
#include <string>

#include "internal/cli/completion.h"
#include "internal/cli/texts.h"

namespace vexa::cli {

namespace {

// @NAME@ is the program, @FUNC@ the program as a shell identifier, @REQ@ the request command.
std::string Expand(std::string_view templ, const std::string& name, std::string_view request) {
  std::string func = name;
  for (char& c : func) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  std::string out;
  out.reserve(templ.size() + 512);
  for (size_t i = 0; i < templ.size();) {
    if (templ.compare(i, 6, "@NAME@") == 0) {
      out += name, i += 6;
    } else if (templ.compare(i, 6, "@FUNC@") == 0) {
      out += func, i += 6;
    } else if (templ.compare(i, 5, "@REQ@") == 0) {
      out += request, i += 5;
    } else {
      out += templ[i++];
    }
  }
  return out;
}

constexpr std::string_view kBash = R"SCRIPT(# bash completion for @NAME@                                -*- shell-script -*-

__@FUNC@_debug()
{
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        echo "$*" >> "${BASH_COMP_DEBUG_FILE}"
    fi
}

# Without the bash-completion package: rebuild the words up to the cursor, joining the
# pieces bash splits at '=' and ':' so that "--flag=value" stays one word.
__@FUNC@_init_completion()
{
    local i w
    words=()
    for (( i=0; i<=COMP_CWORD; i++ )); do
        w=${COMP_WORDS[i]}
        if (( i > 0 )) && [[ $w == "=" || $w == ":" || ${COMP_WORDS[i-1]} == "=" || ${COMP_WORDS[i-1]} == ":" ]] && (( ${#words[@]} > 1 )); then
            words[${#words[@]}-1]+=$w
        else
            words+=("$w")
        fi
    done
    cword=$(( ${#words[@]} - 1 ))
    cur=${words[cword]}
    prev=${words[cword-1]-}
}

__@FUNC@_get_completion_results()
{
    local requestComp lastParam lastChar args
    args=("${words[@]:1}")
    requestComp="${words[0]} @REQ@ ${args[*]}"
    lastParam=${words[$((${#words[@]}-1))]}
    lastChar=${lastParam:$((${#lastParam}-1)):1}
    if [[ -z ${cur} && ${lastChar} != = ]]; then
        # A new word is being started: tell the program with an empty argument.
        requestComp="${requestComp} ''"
    fi
    __@FUNC@_debug "requesting: ${requestComp}"
    out=$(eval "${requestComp}" 2>/dev/null)
    directive=${out##*:}
    out=${out%:*}
    if [[ ${directive} == "${out}" ]]; then
        directive=0
    fi
    __@FUNC@_debug "directive: ${directive}"
}

__@FUNC@_process_completion_results()
{
    local shellCompDirectiveError=1
    local shellCompDirectiveNoSpace=2
    local shellCompDirectiveNoFileComp=4
    local shellCompDirectiveFilterFileExt=8
    local shellCompDirectiveFilterDirs=16
    local shellCompDirectiveKeepOrder=32
    local hasCompopt=0 comp
    [[ $(type -t compopt) == builtin ]] && hasCompopt=1

    if (( (directive & shellCompDirectiveError) != 0 )); then
        return
    fi
    if (( (directive & shellCompDirectiveNoSpace) != 0 && hasCompopt )); then
        compopt -o nospace
    fi
    if (( (directive & shellCompDirectiveKeepOrder) != 0 && hasCompopt )); then
        compopt -o nosort 2>/dev/null
    fi
    if (( (directive & shellCompDirectiveNoFileComp) != 0 && hasCompopt )); then
        compopt +o default
    fi

    # Only the value part of "--flag=value" is the word bash replaces.
    local word=${cur}
    if [[ ${word} == -*=* ]]; then
        word=${word#*=}
    fi

    if (( (directive & shellCompDirectiveFilterFileExt) != 0 )); then
        local ext
        while IFS='' read -r comp; do COMPREPLY+=("$comp"); done < <(compgen -d -- "${word}")
        for ext in ${out}; do
            while IFS='' read -r comp; do COMPREPLY+=("$comp"); done < <(compgen -f -X "!*.${ext}" -- "${word}")
        done
    elif (( (directive & shellCompDirectiveFilterDirs) != 0 )); then
        local subdir=${out%%$'\n'*}
        if [[ -n ${subdir} ]]; then
            while IFS='' read -r comp; do COMPREPLY+=("$comp"); done < <(cd "${subdir}" 2>/dev/null && compgen -d -- "${word}")
        else
            while IFS='' read -r comp; do COMPREPLY+=("$comp"); done < <(compgen -d -- "${word}")
        fi
    else
        while IFS='' read -r comp; do
            [[ -z ${comp} ]] && continue
            comp=${comp%%$'\t'*}
            if [[ ${comp} == "${word}"* ]]; then
                COMPREPLY+=("${comp}")
            fi
        done <<< "${out}"
    fi
}

__start_@FUNC@()
{
    local cur prev words cword split
    COMPREPLY=()
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -n =: || return
    else
        __@FUNC@_init_completion
    fi
    __@FUNC@_debug "words: ${words[*]} cword: ${cword} cur: ${cur}"
    local out directive
    __@FUNC@_get_completion_results
    __@FUNC@_process_completion_results
}

if [[ $(type -t compopt) = "builtin" ]]; then
    complete -o default -F __start_@FUNC@ @NAME@
else
    complete -o default -o nospace -F __start_@FUNC@ @NAME@
fi

# ex: ts=4 sw=4 et filetype=sh
)SCRIPT";

constexpr std::string_view kZsh = R"SCRIPT(#compdef @NAME@
compdef _@FUNC@ @NAME@

# zsh completion for @NAME@                                 -*- shell-script -*-

__@FUNC@_debug()
{
    local file="$BASH_COMP_DEBUG_FILE"
    if [[ -n ${file} ]]; then
        echo "$*" >> "${file}"
    fi
}

_@FUNC@()
{
    local shellCompDirectiveError=1
    local shellCompDirectiveNoSpace=2
    local shellCompDirectiveNoFileComp=4
    local shellCompDirectiveFilterFileExt=8
    local shellCompDirectiveFilterDirs=16
    local shellCompDirectiveKeepOrder=32

    local lastParam lastChar flagPrefix requestComp out directive comp lastComp noSpace keepOrder
    local -a completions

    # Complete from the cursor's position, not the end of the line.
    words=("${=words[1,CURRENT]}")
    lastParam=${words[-1]}
    lastChar=${lastParam[-1]}

    # Candidates for "--flag=<TAB>" must keep the flag in front.
    setopt local_options BASH_REMATCH
    if [[ "${lastParam}" =~ '-.*=' ]]; then
        flagPrefix="-P ${BASH_REMATCH}"
    fi

    requestComp="${words[1]} @REQ@ ${words[2,-1]}"
    if [ "${lastChar}" = "" ]; then
        requestComp="${requestComp} \"\""
    fi
    __@FUNC@_debug "requesting: ${requestComp}"
    out=$(eval ${requestComp} 2>/dev/null)

    local lastLine
    while IFS='\n' read -r line; do
        lastLine=${line}
    done < <(printf "%s\n" "${out[@]}")
    if [ "${lastLine[1]}" = : ]; then
        directive=${lastLine[2,-1]}
        local suffix
        (( suffix=${#lastLine}+2))
        out=${out[1,-$suffix]}
    else
        directive=0
    fi
    __@FUNC@_debug "directive: ${directive}"

    if [ $((directive & shellCompDirectiveError)) -ne 0 ]; then
        return
    fi

    local tab="$(printf '\t')"
    while IFS='\n' read -r comp; do
        if [ -n "$comp" ]; then
            # _describe separates a candidate from its description with a colon.
            comp=${comp//:/\\:}
            comp=${comp//$tab/:}
            completions+=${comp}
            lastComp=$comp
        fi
    done < <(printf "%s\n" "${out[@]}")

    if [ $((directive & shellCompDirectiveNoSpace)) -ne 0 ]; then
        noSpace="-S ''"
    fi
    if [ $((directive & shellCompDirectiveKeepOrder)) -ne 0 ]; then
        keepOrder="-V"
    fi

    if [ $((directive & shellCompDirectiveFilterFileExt)) -ne 0 ]; then
        local filteringCmd
        filteringCmd='_files'
        for filter in ${completions[@]}; do
            if [ ${filter[1]} != '*' ]; then
                filter="\*.$filter"
            fi
            filteringCmd+=" -g $filter"
        done
        filteringCmd+=" ${flagPrefix}"
        eval ${filteringCmd}
    elif [ $((directive & shellCompDirectiveFilterDirs)) -ne 0 ]; then
        local subdir result
        subdir="${completions[1]}"
        if [ -n "$subdir" ]; then
            pushd "${subdir}" >/dev/null 2>&1
        fi
        _arguments '*:dirname:_files -/'" ${flagPrefix}"
        result=$?
        if [ -n "$subdir" ]; then
            popd >/dev/null 2>&1
        fi
        return $result
    else
        if eval _describe $keepOrder "completions" completions $flagPrefix $noSpace; then
            return 0
        fi
        if [ $((directive & shellCompDirectiveNoFileComp)) -ne 0 ]; then
            return 1
        fi
        _arguments '*:filename:_files'" ${flagPrefix}"
    fi
}

# Run only when zsh calls the function, not when the file is sourced.
if [ "$funcstack[1]" = "_@FUNC@" ]; then
    _@FUNC@
fi
)SCRIPT";

constexpr std::string_view kFish = R"SCRIPT(# fish completion for @NAME@                                -*- shell-script -*-

function __@FUNC@_debug
    set -l file "$BASH_COMP_DEBUG_FILE"
    if test -n "$file"
        echo "$argv" >> $file
    end
end

function __@FUNC@_perform_completion
    set -l args (commandline -opc)
    set -l lastArg (string escape -- (commandline -ct))
    set -l requestComp "$args[1] @REQ@ $args[2..-1] $lastArg"
    __@FUNC@_debug "requesting: $requestComp"
    set -l results (eval $requestComp 2> /dev/null)
    # Drop empty lines after the directive.
    for line in $results[-1..1]
        if test (string trim -- $line) = ""
            set results $results[1..-2]
        else
            break
        end
    end
    set -l comps $results[1..-2]
    set -l directiveLine $results[-1]
    # Candidates for "--flag=<TAB>" must keep the flag in front.
    set -l flagPrefix (string match -r -- '-.*=' "$lastArg")
    for comp in $comps
        printf "%s%s\n" "$flagPrefix" "$comp"
    end
    printf "%s\n" "$directiveLine"
end

function __@FUNC@_perform_completion_once
    if test -n "$__@FUNC@_perform_completion_once_result"
        return 0
    end
    set --global __@FUNC@_perform_completion_once_result (__@FUNC@_perform_completion)
    if test -z "$__@FUNC@_perform_completion_once_result"
        return 1
    end
    return 0
end

function __@FUNC@_clear_perform_completion_once_result
    set --erase __@FUNC@_perform_completion_once_result
end

function __@FUNC@_requires_order_preservation
    __@FUNC@_perform_completion_once
    or return 1
    set -l directive (string sub --start 2 $__@FUNC@_perform_completion_once_result[-1])
    set -l keeporder (math (math --scale 0 $directive / 32) % 2)
    test $keeporder -ne 0
end

function __@FUNC@_prepare_completions
    set --erase __@FUNC@_comp_results
    __@FUNC@_perform_completion_once
    or return 1
    set -l directive (string sub --start 2 $__@FUNC@_perform_completion_once_result[-1])
    set --global __@FUNC@_comp_results $__@FUNC@_perform_completion_once_result[1..-2]
    if test -z "$directive"
        set directive 0
    end
    set -l compErr (math (math --scale 0 $directive / 1) % 2)
    if test $compErr -eq 1
        return 1
    end
    set -l nospace (math (math --scale 0 $directive / 2) % 2)
    set -l nofiles (math (math --scale 0 $directive / 4) % 2)
    set -l filefilter (math (math --scale 0 $directive / 8) % 2)
    set -l dirfilter (math (math --scale 0 $directive / 16) % 2)
    if test $filefilter -eq 1; or test $dirfilter -eq 1
        # fish filters neither by extension nor by folder: offer plain file completion.
        return 1
    end
    set -l numComps (count $__@FUNC@_comp_results)
    if test $numComps -eq 1; and test $nospace -ne 0
        # A second, longer candidate keeps fish from adding a space after the only one.
        set -l split (string split --max 1 \t $__@FUNC@_comp_results[1])
        set --global __@FUNC@_comp_results $split[1] $split[1].
    end
    if test $numComps -eq 0; and test $nofiles -eq 0
        return 1
    end
    return 0
end

complete -c @NAME@ -e
complete -c @NAME@ -n '__@FUNC@_clear_perform_completion_once_result'
complete -c @NAME@ -n 'not __@FUNC@_requires_order_preservation && __@FUNC@_prepare_completions' -f -a '$__@FUNC@_comp_results'
complete -k -c @NAME@ -n '__@FUNC@_requires_order_preservation && __@FUNC@_prepare_completions' -f -a '$__@FUNC@_comp_results'
)SCRIPT";

constexpr std::string_view kPowerShell = R"SCRIPT(# powershell completion for @NAME@                          -*- shell-script -*-

function __@FUNC@_debug {
    if ($env:BASH_COMP_DEBUG_FILE) {
        "$args" | Out-File -Append -FilePath "$env:BASH_COMP_DEBUG_FILE"
    }
}

filter __@FUNC@_escapeStringWithSpecialChars {
    $_ -replace '\s|#|@|\$|;|,|''|\{|\}|\(|\)|"|`|\||<|>|&','`$&'
}

[scriptblock]${__@FUNC@CompleterBlock} = {
    param(
            $WordToComplete,
            $CommandAst,
            $CursorPosition
        )

    $ShellCompDirectiveError=1
    $ShellCompDirectiveNoSpace=2
    $ShellCompDirectiveNoFileComp=4
    $ShellCompDirectiveFilterFileExt=8
    $ShellCompDirectiveFilterDirs=16
    $ShellCompDirectiveKeepOrder=32

    $Command = $CommandAst.CommandElements
    $Command = "$Command"
    # Complete from the cursor's position, not the end of the line.
    if ($Command.Length -gt $CursorPosition) {
        $Command=$Command.Substring(0,$CursorPosition)
    }
    $Program,$Arguments = $Command.Split(" ",2)
    $RequestComp="$Program @REQ@ $Arguments"

    if ($WordToComplete -ne "" ) {
        $WordToComplete = $Arguments.Split(" ")[-1]
    }
    $IsEqualFlag = ($WordToComplete -Like "--*=*" )
    if ( $IsEqualFlag ) {
        $Flag,$WordToComplete = $WordToComplete.Split("=",2)
    }
    if ( $WordToComplete -eq "" -And ( -Not $IsEqualFlag )) {
        # A new word is being started: tell the program with an empty argument.
        $RequestComp="$RequestComp" + ' ""'
    }
    __@FUNC@_debug "requesting: $RequestComp"

    Invoke-Expression -OutVariable out "$RequestComp" 2>&1 | Out-Null

    [int]$Directive = $Out[-1].TrimStart(':')
    if ($Directive -eq "") {
        $Directive = 0
    }
    $Out = $Out | Where-Object { $_ -ne $Out[-1] }

    if (($Directive -band $ShellCompDirectiveError) -ne 0 ) {
        return
    }
    if ((($Directive -band $ShellCompDirectiveFilterFileExt) -ne 0 ) -or
       (($Directive -band $ShellCompDirectiveFilterDirs) -ne 0 ))  {
        # Neither filter is available here: leave it to the default file completion.
        return
    }

    [Array]$Values = $Out | ForEach-Object {
        $Name, $Description = $_.Split("`t",2)
        if (-Not $Description) { $Description = " " }
        @{Name="$Name";Description="$Description"}
    }
    $Values = $Values | Where-Object { $_.Name -like "$WordToComplete*" }
    if ( $IsEqualFlag ) {
        $Values | ForEach-Object { $_.Name = $Flag + "=" + $_.Name }
    }
    if (($Directive -band $ShellCompDirectiveKeepOrder) -eq 0 ) {
        $Values = $Values | Sort-Object -Property Name
    }
    if (($Directive -band $ShellCompDirectiveNoFileComp) -ne 0 ) {
        if ($Values.Length -eq 0) {
            ""
            return
        }
    }
    $Space = " "
    if (($Directive -band $ShellCompDirectiveNoSpace) -ne 0 ) {
        $Space = ""
    }
    $Values | ForEach-Object {
        $comp = $_
        [System.Management.Automation.CompletionResult]::new($($comp.Name | __@FUNC@_escapeStringWithSpecialChars) + $Space, "$($comp.Name)", 'ParameterValue', "$($comp.Description)")
    }
}

Register-ArgumentCompleter -CommandName '@NAME@' -ScriptBlock ${__@FUNC@CompleterBlock}
)SCRIPT";

std::string_view RequestCommand(bool descriptions) {
  return descriptions ? texts::kCompleteCommandName : texts::kCompleteNoDescCommandName;
}

}  // namespace

std::string BashCompletionScript(Command& root) {
  // Bash shows no descriptions, so the script asks for none.
  return Expand(kBash, root.Root().Name(), texts::kCompleteNoDescCommandName);
}

std::string ZshCompletionScript(Command& root, bool descriptions) {
  return Expand(kZsh, root.Root().Name(), RequestCommand(descriptions));
}

std::string FishCompletionScript(Command& root, bool descriptions) {
  return Expand(kFish, root.Root().Name(), RequestCommand(descriptions));
}

std::string PowerShellCompletionScript(Command& root, bool descriptions) {
  return Expand(kPowerShell, root.Root().Name(), RequestCommand(descriptions));
}

}  // namespace vexa::cli
